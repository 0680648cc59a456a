// Turning picked folders and files into file lists, on real trees.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "intake/intake.hpp"

namespace parvex_lib::intake {
namespace {

namespace fs = std::filesystem;
using parvex_test::TempDir;
using parvex_test::write_text;
using Paths = std::vector<std::string>;

Paths sorted(Paths paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The order the walk must produce, computed the plain recursive way: each
// folder's entries as the file system lists them, a sub-folder's files
// right where the sub-folder stands.
void reference_walk(const fs::path& folder, Paths& out) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_symlink())
      continue;
    if (entry.is_regular_file())
      out.push_back(entry.path().string());
    if (entry.is_directory())
      reference_walk(entry.path(), out);
  }
}

TEST(ScanFolder, ListsEveryRegularFileBelowTheStart) {
  TempDir dir;
  write_text(dir / "root/a.txt", "a");
  write_text(dir / "root/.hidden", "h");
  write_text(dir / "root/sub/b.txt", "b");
  write_text(dir / "root/sub/.config/c", "c");
  fs::create_directories(dir / "root/empty");
  const std::string root = dir.text("root");

  EXPECT_EQ(sorted(scan_folder(root)), sorted({root + "/a.txt", root + "/.hidden",
                                               root + "/sub/b.txt", root + "/sub/.config/c"}));
}

TEST(ScanFolder, WalksDepthFirstInFileSystemOrder) {
  TempDir dir;
  for (const char* name : {"m", "b", "z", "a", "k"}) {
    write_text(dir / (std::string("root/") + name + ".txt"), "");
    write_text(dir / (std::string("root/") + name + "/inner.txt"), "");
    write_text(dir / (std::string("root/") + name + "/nested/" + name + "1"), "");
    write_text(dir / (std::string("root/") + name + "/nested/" + name + "2"), "");
    write_text(dir / (std::string("root/") + name + "/zz.txt"), "");
  }
  Paths expected;
  reference_walk(dir / "root", expected);
  ASSERT_EQ(expected.size(), 25u);

  EXPECT_EQ(scan_folder(dir.text("root")), expected);
}

TEST(ScanFolder, HasNoDepthLimit) {
  TempDir dir;
  std::string deep = "root";
  for (int i = 0; i < 300; ++i)
    deep += "/d";
  write_text(dir / (deep + "/bottom.txt"), "");

  EXPECT_EQ(scan_folder(dir.text("root")), Paths{dir.text(deep + "/bottom.txt")});
}

TEST(ScanFolder, EmptyOrMissingStartGivesNothing) {
  TempDir dir;
  fs::create_directories(dir / "empty/inner/deeper");

  EXPECT_TRUE(scan_folder(dir.text("empty")).empty());
  EXPECT_TRUE(scan_folder(dir.text("missing")).empty());
  EXPECT_TRUE(scan_folder(dir.text("missing/below")).empty());
  EXPECT_TRUE(scan_folder("").empty());
}

TEST(ScanFolder, LinksBelowTheStartAreNeitherFollowedNorListed) {
  TempDir dir;
  write_text(dir / "outside/secret.txt", "s");
  write_text(dir / "root/a.txt", "a");
  fs::create_directory_symlink(dir / "outside", dir / "root/to_outside");
  fs::create_symlink(dir / "root/a.txt", dir / "root/to_a.txt");
  fs::create_symlink(dir / "nowhere", dir / "root/dangling");
  // A link back to the start would trap a walk that follows links.
  fs::create_directory_symlink(dir / "root", dir / "root/loop");

  EXPECT_EQ(scan_folder(dir.text("root")), Paths{dir.text("root/a.txt")});
}

TEST(ScanFolder, StartThatIsALinkIsFollowed) {
  TempDir dir;
  write_text(dir / "real/a.txt", "a");
  write_text(dir / "real/sub/b.txt", "b");
  write_text(dir / "file.txt", "f");
  fs::create_directory_symlink(dir / "real", dir / "to_real");
  fs::create_symlink(dir / "file.txt", dir / "to_file");

  EXPECT_EQ(sorted(scan_folder(dir.text("to_real"))),
            sorted({dir.text("to_real/a.txt"), dir.text("to_real/sub/b.txt")}));
  EXPECT_EQ(scan_folder(dir.text("to_file")), Paths{dir.text("to_file")});
}

TEST(ScanFolder, StartThatIsAFileIsListedAlone) {
  TempDir dir;
  write_text(dir / "only.txt", "x");
  write_text(dir / "sibling.txt", "y");

  EXPECT_EQ(scan_folder(dir.text("only.txt")), Paths{dir.text("only.txt")});
}

TEST(ScanFolder, PathsKeepTheStartTextAsGiven) {
  TempDir dir;
  write_text(dir / "root/a.txt", "a");

  EXPECT_EQ(scan_folder(dir.text("root") + "/"), Paths{dir.text("root/a.txt")});
  EXPECT_EQ(scan_folder(dir.text("root") + "/."), Paths{dir.text("root") + "/./a.txt"});
  EXPECT_EQ(scan_folder(dir.text("root") + "/../root"), Paths{dir.text("root") + "/../root/a.txt"});
}

TEST(ScanFolder, NamesThatAreNotUtf8AreReportedWithReplacementCharacters) {
  TempDir dir;
  write_text(dir.path() / "root" / fs::path(std::string("bad\xff\xfe.txt")), "x");
  write_text(dir / "root/好.txt", "y");

  EXPECT_EQ(sorted(scan_folder(dir.text("root"))),
            sorted({dir.text("root/bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"), dir.text("root/好.txt")}));
}

TEST(ScanFolder, UnreadableFoldersAreSkipped) {
  if (geteuid() == 0)
    GTEST_SKIP() << "permissions do not stop root from reading a folder";
  TempDir dir;
  write_text(dir / "root/a.txt", "a");
  write_text(dir / "root/locked/hidden.txt", "h");
  write_text(dir / "root/z/b.txt", "b");
  fs::permissions(dir / "root/locked", fs::perms::none);

  Paths found = scan_folder(dir.text("root"));
  fs::permissions(dir / "root/locked", fs::perms::owner_all);
  EXPECT_EQ(sorted(found), sorted({dir.text("root/a.txt"), dir.text("root/z/b.txt")}));
}

TEST(AddFiles, KeepsPathsThatExistInOrder) {
  TempDir dir;
  write_text(dir / "a.txt", "a");
  write_text(dir / "folder/inner.txt", "i");
  fs::create_symlink(dir / "a.txt", dir / "link_to_a");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  struct Case {
    const char* name;
    Paths given;
    Paths kept;
  };
  const std::string a = dir.text("a.txt");
  const std::string folder = dir.text("folder");
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"existing file", {a}, {a}},
      {"missing file", {dir.text("missing.txt")}, {}},
      {"folder kept, not expanded", {folder}, {folder}},
      {"duplicates kept", {a, a}, {a, a}},
      {"link followed", {dir.text("link_to_a")}, {dir.text("link_to_a")}},
      {"dangling link dropped", {dir.text("dangling")}, {}},
      {"empty text dropped", {""}, {}},
      {"text kept unchanged", {folder + "/../a.txt"}, {folder + "/../a.txt"}},
      {"mixed, order kept",
       {folder, dir.text("missing.txt"), a, dir.text("gone/x"), folder},
       {folder, a, folder}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add_files(c.given), c.kept);
  }
}

}  // namespace
}  // namespace parvex_lib::intake
