/*
 * Drives start_logging and log against a temporary folder and checks what reaches the day's file
 * and the DiagnosticBuffer. PARVEX_LOG is set before each start where the filter matters, since it
 * decides what the file receives. The guard returned by start_logging is the switch: while it
 * lives messages are taken, and dropping it writes out what is queued. Tests that read the file
 * therefore close the guard's scope or reassign the guard first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace parvex_lib::diagnostics {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The day's file name worked out with the C library, independently of the
// code under test.
std::string file_name_for(Clock::time_point when) {
  time_t seconds = Clock::to_time_t(when);
  // Zeroed so that the text is well defined even if the conversion fails.
  struct tm utc {};
#ifdef _WIN32
  // The Windows function takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  strftime(text, sizeof text, "parvex.log.%Y-%m-%d", &utc);
  return text;
}

// A file that does not exist gives an empty string instead of an error, which todays_log relies on
// when one of its two days has no file. Binary mode keeps line endings as they were written.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fresh folder per test and PARVEX_LOG put back as it was afterwards.
class LoggingTest : public testing::Test {
 protected:
  void SetUp() override {
    m_temp.emplace();
    m_dir = m_temp->path();
    // The value is copied into a string because the pointer from getenv may become invalid once a
    // test changes the environment.
    if (const char* old = getenv("PARVEX_LOG"))
      m_saved_env = old;
    // Taken before any logging starts, so the file's date is this day or, if midnight passes, a
    // later one.
    m_started = Clock::now();
  }

  void TearDown() override {
    // Unset and set-but-empty are kept apart: an empty optional removes the variable, while an
    // empty string is written back.
    if (m_saved_env) {
      parvex_test::set_env_var("PARVEX_LOG", m_saved_env->c_str());
    } else {
      parvex_test::unset_env_var("PARVEX_LOG");
    }
    // The error_code overload reports a failed removal here instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // Everything written today; a test that runs across midnight reads both
  // days' files.
  std::string todays_log() const {
    // The set collapses the two names on an ordinary day; reading the same file twice would double
    // every line count. Across midnight the ISO dates sort oldest first, so the lines stay in time
    // order.
    std::set<std::string> names{file_name_for(m_started), file_name_for(Clock::now())};
    std::string text;
    for (const std::string& name : names)
      text += read_text(m_dir / name);
    return text;
  }

  // A closing newline adds no empty last element: "a\nb\n" gives two lines, so counts equal the
  // number of messages written.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::optional<parvex_test::TempDir> m_temp;

  fs::path m_dir;
  std::optional<std::string> m_saved_env;
  Clock::time_point m_started;
};

TEST_F(LoggingTest, InfoFilterWritesTheStartLineInTracingLayout) {
  parvex_test::set_env_var("PARVEX_LOG", "info");
  // Declared outside the inner scope so that the buffer outlives the guard that feeds it.
  DiagnosticBuffer buffer;
  {
    auto guard = start_logging(m_dir, buffer);
    ASSERT_TRUE(guard.has_value()) << guard.error();
  }
  EXPECT_TRUE(fs::exists(m_dir / file_name_for(m_started)));
  auto lines = lines_of(todays_log());
  ASSERT_EQ(lines.size(), 1u);
  // Two blanks stand before INFO because level names are right-aligned to five characters; ERROR
  // has just one. The fraction has exactly six digits.
  std::regex layout(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO parvex_lib::diagnostics: (.*))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, layout)) << lines[0];
  EXPECT_EQ(match[1].str(), "Tracing initialized, log dir: " + m_dir.string());
  // The line's date is the file's date: both are UTC.
  EXPECT_EQ("parvex.log." + lines[0].substr(0, 10), file_name_for(m_started));
}

TEST_F(LoggingTest, WithoutTheVariableOnlyErrorsAreWritten) {
  parvex_test::unset_env_var("PARVEX_LOG");
  DiagnosticBuffer buffer;
  {
    auto guard = start_logging(m_dir, buffer);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    log(Level::Info, "parvex_lib", "quiet info");
    log(Level::Warn, "parvex_lib", "quiet warning");
    // The braces must come out unchanged: a message is plain text, not a format string.
    log(Level::Error, "parvex_lib::rules", "loud error {}");
  }
  auto lines = lines_of(todays_log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("Z ERROR parvex_lib::rules: loud error {}")) << lines[0];
}

// The rule target at debug also covers its child "parvex_lib::rules::regex", while "parvex_lib"
// falls back to the bare "warn". Of three messages the second is therefore dropped, leaving two
// lines.
TEST_F(LoggingTest, TargetDirectivesFromTheVariableApply) {
  parvex_test::set_env_var("PARVEX_LOG", "warn,parvex_lib::rules=debug");
  DiagnosticBuffer buffer;
  {
    auto guard = start_logging(m_dir, buffer);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    log(Level::Debug, "parvex_lib::rules::regex", "rule detail");
    log(Level::Debug, "parvex_lib", "other detail");
    log(Level::Warn, "parvex_lib", "other warning");
  }
  auto lines = lines_of(todays_log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("Z DEBUG parvex_lib::rules::regex: rule detail")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("Z  WARN parvex_lib: other warning")) << lines[1];
}

TEST_F(LoggingTest, SecondStartTheSameDayAppends) {
  parvex_test::set_env_var("PARVEX_LOG", "info");
  DiagnosticBuffer buffer;
  // The guard dies at the end of each pass, so the second start is allowed. Each run adds a start
  // line and its own message: 2 × 2 = 4 lines, with the first run's still in front.
  for (const char* run : {"first run", "second run"}) {
    auto guard = start_logging(m_dir, buffer);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    log(Level::Info, "parvex_lib", run);
  }
  auto lines = lines_of(todays_log());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("Tracing initialized"), std::string::npos);
  EXPECT_TRUE(lines[1].ends_with("INFO parvex_lib: first run"));
  EXPECT_NE(lines[2].find("Tracing initialized"), std::string::npos);
  EXPECT_TRUE(lines[3].ends_with("INFO parvex_lib: second run"));
}

// File and buffer are filtered separately. With the variable unset the file takes errors only, yet
// the buffer takes warnings and errors, so "careful" appears in the buffer and not in the file.
TEST_F(LoggingTest, WarningsReachTheBufferWhateverTheFileFilter) {
  parvex_test::unset_env_var("PARVEX_LOG");
  DiagnosticBuffer buffer;
  {
    auto guard = start_logging(m_dir, buffer);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    log(Level::Warn, "parvex_lib::rules", "careful");
    log(Level::Info, "parvex_lib", "just info");
    log(Level::Debug, "parvex_lib", "detail");
    log(Level::Error, "parvex_lib", "broken");
  }
  // The buffer is released with the guard.
  log(Level::Warn, "parvex_lib", "after the guard");

  auto list = buffer.lock();
  ASSERT_EQ(list->entries.size(), 2u);
  // Buffer entries use a blank between date and time and no fraction, unlike the lines in the
  // file.
  const std::regex timestamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  EXPECT_TRUE(std::regex_match(list->entries[0].timestamp, timestamp));
  EXPECT_EQ(list->entries[0].level, "WARN");
  EXPECT_EQ(list->entries[0].message, "careful");
  EXPECT_FALSE(list->entries[0].details.has_value());
  EXPECT_EQ(list->entries[1].level, "ERROR");
  EXPECT_EQ(list->entries[1].message, "broken");

  std::string file = todays_log();
  EXPECT_EQ(file.find("careful"), std::string::npos);
  EXPECT_NE(file.find("broken"), std::string::npos);
}

TEST_F(LoggingTest, OnlyOneLoggerAtATimeAndRestartWorks) {
  parvex_test::set_env_var("PARVEX_LOG", "info");
  DiagnosticBuffer buffer;
  {
    auto first = start_logging(m_dir, buffer);
    ASSERT_TRUE(first.has_value()) << first.error();
    // Refused while the first guard is alive. The refusal must not disturb the running logger or
    // write a start line, which the final line count confirms.
    auto second = start_logging(m_dir, buffer);
    ASSERT_FALSE(second.has_value());
    EXPECT_FALSE(second.error().empty());
    // A moved guard keeps logging alive; the moved-from one does nothing.
    LogGuard moved = std::move(*first);
    log(Level::Info, "parvex_lib", "still running");
  }
  auto again = start_logging(m_dir, buffer);
  ASSERT_TRUE(again.has_value()) << again.error();
  *again = LogGuard();  // assigning over an active guard stops logging
  log(Level::Info, "parvex_lib", "nobody listens");

  std::string file = todays_log();
  EXPECT_NE(file.find("INFO parvex_lib: still running"), std::string::npos);
  EXPECT_EQ(file.find("nobody listens"), std::string::npos);
  // Two start lines, one for each successful start, plus "still running".
  EXPECT_EQ(lines_of(file).size(), 3u);
}

// The log folder has to exist beforehand: start_logging reports the system's error and does not
// create it.
TEST_F(LoggingTest, MissingFolderIsAnError) {
  DiagnosticBuffer buffer;
  auto guard = start_logging(m_dir / "absent", buffer);
  ASSERT_FALSE(guard.has_value());
  EXPECT_NE(guard.error().find("No such file or directory"), std::string::npos) << guard.error();
  // The failure left nothing running.
  auto next = start_logging(m_dir, buffer);
  EXPECT_TRUE(next.has_value());
}

TEST_F(LoggingTest, DroppingTheGuardWritesEveryQueuedLine) {
  parvex_test::set_env_var("PARVEX_LOG", "info");
  DiagnosticBuffer buffer;
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  {
    // The threads are joined inside this scope, so all messages are queued before the guard goes
    // and the guard's end has to flush them.
    auto guard = start_logging(m_dir, buffer);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The number is captured by value, because the loop goes on changing its variable while the
      // threads run.
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          log(Level::Info, "parvex_lib", "t" + std::to_string(t) + " line " + std::to_string(i));
        }
      });
    }
    for (std::thread& thread : threads)
      thread.join();
  }
  auto lines = lines_of(todays_log());
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  // Each thread's lines come out in the order it logged them.
  std::vector<int> next(kThreads, 0);
  // Starts at 1 to skip the start line.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t at = lines[i].find("INFO parvex_lib: t");
    ASSERT_NE(at, std::string::npos) << lines[i];
    int thread = lines[i][at + 18] - '0';
    ASSERT_TRUE(lines[i].ends_with(" line " + std::to_string(next[thread]))) << lines[i];
    ++next[thread];
  }
}

}  // namespace
}  // namespace parvex_lib::diagnostics
