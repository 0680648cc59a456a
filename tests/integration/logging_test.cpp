// The real executable's log: <data>/logs/parvex.log.<UTC date>, filtered
// by PARVEX_LOG, and what happens when the log folder cannot be made.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;

// Starts the real program on temporary data folders, waits for it to end, and then inspects what
// it left in the logs folder. The tests of log content go through start_and_exit, which returns
// after the process has finished, so the files are complete before files_in, read_text and
// lines_of look at them. expect_line_endings compares only the tail of each line, which leaves
// whatever stands before the level free to vary. The date is computed here on its own, so the
// expected file name does not come from the program under test.
std::string utc_date_now() {
  // system_clock counts from the UTC epoch, so flooring to whole days gives the UTC date with no
  // time zone lookup.
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::chrono::year_month_day ymd{day};
  // A four-digit year needs 10 characters plus the terminator, as in "2026-01-05".
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

// Starts `parvex ipc` on `data_dir` and closes its input at once.
void start_and_exit(const fs::path& data_dir, std::optional<std::string> filter) {
  // An empty optional is passed on as it is and differs from an empty string: it is the case
  // labelled "unset" below.
  IpcSession ipc({"--data-dir", data_dir.string()}, {{"PARVEX_LOG", filter}});
  // finish() has to come before a caller reads the log. A wrong exit code is recorded without
  // stopping the caller, so the log is still examined.
  EXPECT_EQ(ipc.finish(), 0);
}

// directory_iterator throws when the folder does not exist and promises no order, so callers that
// index the result first check that it holds one file.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files.push_back(entry.path());
  return files;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The lines a start followed by EOF writes at level info.
std::vector<std::string> session_endings(const fs::path& logs) {
  return {" INFO parvex_lib::diagnostics: Tracing initialized, log dir: " + logs.string(),
          " INFO parvex_lib: Parvex started", " INFO parvex_lib: Parvex exited"};
}

// Whether each line ends with the matching ending, in order.
void expect_line_endings(const std::vector<std::string>& lines,
                         const std::vector<std::string>& endings) {
  // The sizes must match before the loop, because endings is indexed by the position in lines. A
  // mismatch leaves this helper only, not the calling test.
  ASSERT_EQ(lines.size(), endings.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].ends_with(endings[i])) << "line " << i << ": " << lines[i];
}

TEST(Logging, FileIsNamedAfterTodaysUtcDate) {
  TempDir dir;
  // The date is taken on both sides of the run because midnight UTC may pass in between; a start
  // at 23:59:59 may be named after either day.
  std::string before = utc_date_now();
  start_and_exit(dir.path(), "info");
  std::string after = utc_date_now();
  ASSERT_TRUE(fs::is_directory(dir / "logs"));
  auto files = files_in(dir / "logs");
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  EXPECT_TRUE(name == "parvex.log." + before || name == "parvex.log." + after) << name;
}

TEST(Logging, InfoFiltersWriteStartAndExitMessagesInOrder) {
  // The third filter shows that a directive for one target overrides the general level: "warn"
  // alone would hold back these INFO lines.
  for (const char* filter : {"info", "parvex_lib=info", "warn,parvex_lib=info"}) {
    SCOPED_TRACE(filter);
    // A new folder for each filter keeps the file to the three lines of this start.
    TempDir dir;
    start_and_exit(dir.path(), filter);
    auto files = files_in(dir / "logs");
    ASSERT_EQ(files.size(), 1u);
    expect_line_endings(lines_of(read_text(files[0])), session_endings(dir / "logs"));
  }
}

TEST(Logging, DefaultOrUnusableFilterWritesNoInfoMessages) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"unset", std::nullopt},
      {"no valid directive", "nonsense=loud,,="},
      {"error", "error"},
      {"other target only", "some_other_crate=info"},
  };
  for (const auto& [name, filter] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    start_and_exit(dir.path(), filter);
    // The folder is made even when the filter lets no INFO line through, and files_in needs it to
    // exist.
    ASSERT_TRUE(fs::is_directory(dir / "logs"));
    // The loop accepts no file, an empty file, or a file with other messages; only the three INFO
    // texts are ruled out.
    for (const auto& file : files_in(dir / "logs")) {
      std::string text = read_text(file);
      for (const char* message : {"Tracing initialized", "Parvex started", "Parvex exited"})
        EXPECT_EQ(text.find(message), std::string::npos) << message << " in " << text;
    }
  }
}

TEST(Logging, TwoStartsOnOneDayAppendToOneFile) {
  TempDir dir;
  start_and_exit(dir.path(), "info");
  start_and_exit(dir.path(), "info");
  auto files = files_in(dir / "logs");
  ASSERT_EQ(files.size(), 1u);
  std::vector<std::string> endings = session_endings(dir / "logs");
  std::vector<std::string> twice = endings;
  // The copy is extended from the separate endings vector, since insert must not be given
  // iterators into the vector it grows. The result is six lines, start to exit twice over.
  twice.insert(twice.end(), endings.begin(), endings.end());
  expect_line_endings(lines_of(read_text(files[0])), twice);
}

// Tests run as root, so only a regular file in the way stops the folder.
TEST(Logging, UncreatableLogFolderStopsStartup) {
  TempDir root;
  write_text(root / "blocker", "a file, not a folder");
  for (const char* filter : {"", "info"}) {
    SCOPED_TRACE(filter);
    EnvChanges env;
    // The empty filter stands for leaving PARVEX_LOG out of the changes, so startup is tried both
    // with and without a filter.
    if (*filter != '\0')
      env["PARVEX_LOG"] = filter;
    // "blocker" is a regular file, so no folder can be created below it. A valid request waits on
    // the input, and the empty output checked below shows that it was never answered.
    RunResult r = run_parvex({"--data-dir", (root / "blocker" / "data").string(), "ipc"}, env,
                             "{\"id\":1,\"cmd\":\"get_config\"}\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  // The failed start must not have replaced or emptied the file that stood in its way.
  EXPECT_EQ(read_text(root / "blocker"), "a file, not a folder");
}

TEST(Diagnostics, ExportOnFreshProcessIsEmpty) {
  TempDir dir;
  IpcSession ipc({"--data-dir", dir.path().string()});
  // The answer is an empty JSON string under "ok", not null and not an error.
  EXPECT_EQ(ipc.request(R"({"id":7,"cmd":"export_diagnostics"})"), R"({"id":7,"ok":""})");
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace parvex_test
