// scan_folder and add_files over real files, through `parvex ipc`.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

TEST(Intake, ScanFolderListsEveryRegularFileDepthFirst) {
  TempDir data, tree;
  write_text(tree / "a.txt", "a");
  write_text(tree / "sub" / "b.txt", "b");
  write_text(tree / "sub" / ".hidden", "h");
  std::filesystem::create_directories(tree / "empty");
  TempDir outside;
  write_text(outside / "secret.txt", "s");
  std::filesystem::create_directory_symlink(outside.path(), tree / "link-to-outside");

  IpcSession ipc({"--data-dir", data.path().string()});
  std::string reply = ipc.request(R"({"id":1,"cmd":"scan_folder","args":{"folder":)" +
                                  quoted(tree.path()) + "}}");
  for (const auto& expected : {tree / "a.txt", tree / "sub" / "b.txt", tree / "sub" / ".hidden"})
    EXPECT_NE(reply.find(quoted(expected)), std::string::npos) << reply;
  EXPECT_EQ(reply.find("secret.txt"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("empty"), std::string::npos) << reply;
  // The subfolder's two files stand next to each other: its subtree is
  // walked before the next entry of the top folder.
  auto b = reply.find("b.txt"), hidden = reply.find(".hidden");
  auto a = reply.find("a.txt");
  EXPECT_TRUE(a < std::min(b, hidden) || a > std::max(b, hidden)) << reply;

  EXPECT_EQ(ipc.request(R"({"id":2,"cmd":"scan_folder","args":{"folder":)" +
                        quoted(tree / "missing") + "}}"),
            R"({"id":2,"ok":[]})");
  EXPECT_EQ(ipc.request(R"({"id":3,"cmd":"scan_folder","args":{"folder":)" +
                        quoted(tree / "a.txt") + "}}"),
            R"({"id":3,"ok":[)" + quoted(tree / "a.txt") + "]}");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(Intake, AddFilesKeepsWhatExistsInOrder) {
  TempDir data, tree;
  write_text(tree / "f.txt", "f");
  std::filesystem::create_directories(tree / "dir");
  std::string file = quoted(tree / "f.txt"), dir = quoted(tree / "dir"),
              missing = quoted(tree / "missing.txt");
  IpcSession ipc({"--data-dir", data.path().string()});
  EXPECT_EQ(ipc.request(R"({"id":1,"cmd":"add_files","args":{"paths":[)" + missing + "," + file +
                        "," + dir + "," + file + "]}}"),
            R"({"id":1,"ok":[)" + file + "," + dir + "," + file + "]}");
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace parvex_test
