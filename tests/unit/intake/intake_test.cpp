// Turning picked folders and files into file lists, on real trees.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

TEST(ScanFolder, WalksDepthFirstInNaturalNameOrder) {
  // Created in an order unlike the expected one, so that neither creation
  // order nor byte order can pass; a folder's files come where the folder
  // stands among its siblings.
  TempDir dir;
  for (const char* name : {"IMG_10.jpg", "img_3.jpg", "IMG_2.jpg", "b/x10", "b/X9", "B.txt",
                           "a10/z", "a9/y", "Ä.txt", "ä1.txt"})
    write_text(dir / (std::string("root/") + name), "");
  const std::string r = dir.text("root") + "/";
  EXPECT_EQ(scan_folder(dir.text("root")),
            (Paths{r + "a9/y", r + "a10/z", r + "b/X9", r + "b/x10", r + "B.txt",
                   r + "IMG_2.jpg", r + "img_3.jpg", r + "IMG_10.jpg", r + "Ä.txt",
                   r + "ä1.txt"}));
}

TEST(NaturalLess, ComparesLettersWithoutCaseAndDigitRunsByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"IMG_2", "img_3", true},
      {"img_3", "IMG_10", true},
      {"IMG_10", "IMG_2", false},
      {"file9.txt", "file10.txt", true},
      {"a", "B", true},
      {"ß", "SS", false},  // full case folding: the same text, then bytes decide
      {"SS", "ß", true},
      {"x007", "x7", true},  // equal values: the bytes decide, so the order is total
      {"x7", "x007", false},
      {"abc", "abc", false},
      {"ab", "abc", true},
      {"99999999999999999999999", "100000000000000000000000", true},  // longer than 64 bits
      {"a1b2", "a1b10", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(StatFiles, GivesSizeAndChangeTimeOrNothingForEachPathInOrder) {
  TempDir dir;
  write_text(dir / "five.txt", "12345");
  fs::create_directories(dir / "folder");
  const Paths paths = {dir.text("five.txt"), dir.text("missing"), dir.text("five.txt")};
  const auto before = std::chrono::system_clock::now() - std::chrono::minutes(5);

  std::vector<FileFacts> facts = stat_files(paths);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].path, paths[0]);
  EXPECT_EQ(facts[0].size, std::optional<std::uint64_t>(5));
  ASSERT_TRUE(facts[0].modified);
  EXPECT_GT(*facts[0].modified, before);
  EXPECT_EQ(facts[1].path, paths[1]);
  EXPECT_FALSE(facts[1].size);
  EXPECT_FALSE(facts[1].modified);
  EXPECT_EQ(facts[2].size, facts[0].size);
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
