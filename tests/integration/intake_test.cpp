// scan_folder and add_files over real files, through `parvex ipc`.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "integration/support/parvex_process.hpp"
#include "support/json_text.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

// The result carries its own quotation marks, so callers paste it straight after a key or into a
// list, and no quotes are added around it.
std::string quoted_path(const std::filesystem::path& p) {
  return json_quoted(p.string());
}

TEST(Intake, ScanFolderListsEveryRegularFileDepthFirstInNaturalOrder) {
  TempDir data, tree;
  write_text(tree / "a.txt", "a");
  write_text(tree / "sub" / "b.txt", "b");
  write_text(tree / "sub" / ".hidden", "h");
  std::filesystem::create_directories(tree / "empty");
  // This second temporary folder lies apart from the scanned tree, so a scan that followed the
  // link would show up as an extra secret.txt entry in the reply.
  TempDir outside;
  write_text(outside / "secret.txt", "s");
  std::filesystem::create_directory_symlink(outside.path(), tree / "link-to-outside");

  IpcSession ipc({"--data-dir", data.path().string()});
  std::string reply = ipc.request(R"({"id":1,"cmd":"scan_folder","args":{"folder":)" +
                                  quoted_path(tree.path()) + "}}");
  // Natural name order, each subfolder's files where the subfolder stands;
  // the link and the empty folder give nothing.
  EXPECT_EQ(reply, R"({"id":1,"ok":[)" + quoted_path(tree / "a.txt") + "," +
                       quoted_path(tree / "sub" / ".hidden") + "," +
                       quoted_path(tree / "sub" / "b.txt") + "]}");

  // A folder that does not exist gives an empty list under "ok", not an error.
  EXPECT_EQ(ipc.request(R"({"id":2,"cmd":"scan_folder","args":{"folder":)" +
                        quoted_path(tree / "missing") + "}}"),
            R"({"id":2,"ok":[]})");
  // A plain file given as the folder comes back as the single entry of the list.
  EXPECT_EQ(ipc.request(R"({"id":3,"cmd":"scan_folder","args":{"folder":)" +
                        quoted_path(tree / "a.txt") + "}}"),
            R"({"id":3,"ok":[)" + quoted_path(tree / "a.txt") + "]}");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Intake, AddFilesKeepsWhatExistsInOrder) {
  TempDir data, tree;
  write_text(tree / "f.txt", "f");
  std::filesystem::create_directories(tree / "dir");
  std::string file = quoted_path(tree / "f.txt"), dir = quoted_path(tree / "dir"),
              missing = quoted_path(tree / "missing.txt");
  IpcSession ipc({"--data-dir", data.path().string()});
  // The list [missing, file, dir, file] comes back as [file, dir, file]: the missing path is
  // dropped without an error, the folder stands for itself instead of being expanded, and the
  // repeated file is kept twice.
  EXPECT_EQ(ipc.request(R"({"id":1,"cmd":"add_files","args":{"paths":[)" + missing + "," + file +
                        "," + dir + "," + file + "]}}"),
            R"({"id":1,"ok":[)" + file + "," + dir + "," + file + "]}");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Intake, StatFilesTellsThePhotosDateTakenAsWallClockTextWithoutAZone) {
  TempDir data, tree;
  std::filesystem::copy_file(std::filesystem::path(PARVEX_TEST_DATA_DIR) / "dates" / "taken.heic",
                             tree / "IMG_1.heic");
  IpcSession ipc({"--data-dir", data.path().string()});
  std::string reply = ipc.request(R"({"id":1,"cmd":"stat_files","args":{"paths":[)" +
                                  quoted_path(tree / "IMG_1.heic") + "]}}");
  // Size and change time belong to the copied file, so the test compares just the tail of the
  // reply. The closing quote right after the seconds proves that no zone or offset follows.
  EXPECT_TRUE(reply.ends_with(R"(,"taken":"2023-07-01T08:30:00"}]})")) << reply;
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Intake, StatFilesTellsSizeAndChangeTimeInMilliseconds) {
  TempDir data, tree;
  write_text(tree / "f.txt", "four");
  // The expected time is read back from the file rather than taken from a clock, so it has
  // whatever precision the file system stored.
  auto modified = std::filesystem::last_write_time(tree / "f.txt");
  // file_clock may count from another epoch than the system clock, so to_sys comes first; the cast
  // then drops the part below a millisecond, so 1.9996 s counts as 1999.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::file_clock::to_sys(modified).time_since_epoch())
                .count();
  IpcSession ipc({"--data-dir", data.path().string()});
  // Unlike add_files, stat_files keeps an entry for a missing path, with null in each field but
  // the path, so replies still line up with the request.
  EXPECT_EQ(ipc.request(R"({"id":1,"cmd":"stat_files","args":{"paths":[)" +
                        quoted_path(tree / "f.txt") + "," + quoted_path(tree / "gone") + "]}}"),
            R"({"id":1,"ok":[{"path":)" + quoted_path(tree / "f.txt") + R"(,"size":4,"modified":)" +
                std::to_string(ms) + R"(,"taken":null},{"path":)" + quoted_path(tree / "gone") +
                R"(,"size":null,"modified":null,"taken":null}]})");
  EXPECT_EQ(ipc.request(R"({"id":2,"cmd":"stat_files","args":{}})"),
            R"({"id":2,"error":"command stat_files missing required key paths"})");
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace parvex_test
