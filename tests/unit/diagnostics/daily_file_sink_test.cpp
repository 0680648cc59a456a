/*
 * Checks a log sink that keeps one file per UTC day, named after the date. Times are handed in, to
 * open and with each message, so the tests cross midnight without waiting. The message's time
 * picks the file: a new day moves the sink on, and when that day's file cannot be created it stays
 * with the old one. The tests then read the files back, after a flush or once the sink is gone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "diagnostics/utc_daily_file_sink.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace parvex_lib::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// A file that cannot be opened reads as empty, which then fails the comparison with the expected
// lines.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

system_clock::time_point at(sys_days day, seconds time_of_day) {
  return day + time_of_day;
}

constexpr sys_days kMarch1 = 2025y / March / 1;
constexpr sys_days kMarch2 = 2025y / March / 2;
constexpr sys_days kMarch3 = 2025y / March / 3;

class DailyFileSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    m_temp.emplace();
    m_dir = m_temp->path();
  }
  // Removes the folder before the destructor of m_temp runs, which then finds nothing and ignores
  // the error.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // The message goes straight to the sink with the given time, so neither a logger's level nor the
  // real clock plays a part.
  static void write(UtcDailyFileSink& sink, system_clock::time_point when, std::string_view text) {
    spdlog::details::log_msg msg(when, spdlog::source_loc{}, "parvex", spdlog::level::info, text);
    sink.log(msg);
  }

  std::optional<parvex_test::TempDir> m_temp;

  fs::path m_dir;
};

TEST(LogFileNameTest, UsesTheUtcDate) {
  EXPECT_EQ(log_file_name(at(kMarch1, 0s)), "parvex.log.2025-03-01");
  EXPECT_EQ(log_file_name(at(kMarch1, 23h + 59min + 59s)), "parvex.log.2025-03-01");
  EXPECT_EQ(log_file_name(at(sys_days{2024y / December / 31}, 12h)), "parvex.log.2024-12-31");
}

TEST_F(DailyFileSinkTest, MovesToTheNextDaysFileAfterUtcMidnight) {
  auto sink = UtcDailyFileSink::open(m_dir, at(kMarch1, 23h + 59min + 58s));
  ASSERT_TRUE(sink.has_value()) << sink.error().display();
  write(**sink, at(kMarch1, 23h + 59min + 59s), "last of the first");
  // Only two seconds after the line before, but past midnight UTC, so it belongs in the next file.
  write(**sink, at(kMarch2, 1s), "first of the second");
  write(**sink, at(kMarch2, 23h), "later on the second");
  (*sink)->flush();

  EXPECT_EQ(read_text(m_dir / "parvex.log.2025-03-01"),
            "2025-03-01T23:59:59.000000Z last of the first\n");
  EXPECT_EQ(read_text(m_dir / "parvex.log.2025-03-02"),
            "2025-03-02T00:00:01.000000Z first of the second\n"
            "2025-03-02T23:00:00.000000Z later on the second\n");
  EXPECT_EQ((*sink)->current_path(), m_dir / "parvex.log.2025-03-02");
}

TEST_F(DailyFileSinkTest, AppendsToAnExistingFile) {
  // The temporary stream closes at the end of the statement, so its text is in the file before the
  // sink opens it.
  std::ofstream(m_dir / "parvex.log.2025-03-01", std::ios::binary) << "earlier line\n";
  {
    // The sink lives only inside this block; its end closes the file, so the check below needs no
    // flush.
    auto sink = UtcDailyFileSink::open(m_dir, at(kMarch1, 8h));
    ASSERT_TRUE(sink.has_value()) << sink.error().display();
    write(**sink, at(kMarch1, 8h) + 250us, "new line");
  }
  EXPECT_EQ(read_text(m_dir / "parvex.log.2025-03-01"),
            "earlier line\n2025-03-01T08:00:00.000250Z new line\n");
}

TEST_F(DailyFileSinkTest, KeepsTheOldFileWhenTheNewOneCannotBeCreated) {
  // A folder where the next day's file would go makes its creation fail.
  fs::create_directory(m_dir / "parvex.log.2025-03-02");
  auto sink = UtcDailyFileSink::open(m_dir, at(kMarch1, 12h));
  ASSERT_TRUE(sink.has_value()) << sink.error().display();

  // The capture spans both writes, because the second one has to stay silent.
  testing::internal::CaptureStderr();
  write(**sink, at(kMarch2, 1h), "kept in the old file");
  write(**sink, at(kMarch2, 2h), "still in the old file");
  std::string complaints = testing::internal::GetCapturedStderr();

  // One complaint for the day, not one per line.
  // Windows's C library refuses a folder as a file it may not write.
  const int refused =
#ifdef _WIN32
      EACCES;
#else
      EISDIR;
#endif
  EXPECT_EQ(complaints, "Couldn't create writer for logs: " +
                            parvex_lib::platform::io_error_from_errno(refused).display() + "\n");
  EXPECT_EQ((*sink)->current_path(), m_dir / "parvex.log.2025-03-01");

  // The day after, the writer moves on again.
  write(**sink, at(kMarch3, 0s), "on the third");
  (*sink)->flush();
  // The lines keep their own date, March 2, in the file named for March 1.
  EXPECT_EQ(read_text(m_dir / "parvex.log.2025-03-01"),
            "2025-03-02T01:00:00.000000Z kept in the old file\n"
            "2025-03-02T02:00:00.000000Z still in the old file\n");
  EXPECT_EQ(read_text(m_dir / "parvex.log.2025-03-03"),
            "2025-03-03T00:00:00.000000Z on the third\n");
}

TEST_F(DailyFileSinkTest, OpeningInAMissingFolderFails) {
  // open does not create the folder; it hands back the system's error number in `code`.
  auto sink = UtcDailyFileSink::open(m_dir / "absent", at(kMarch1, 0s));
  ASSERT_FALSE(sink.has_value());
  EXPECT_EQ(sink.error().code, ENOENT);
}

}  // namespace
}  // namespace parvex_lib::diagnostics
