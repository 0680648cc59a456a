// Turning picked folders and files into file lists, on real trees.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "intake/intake.hpp"
#include "support/temp_dir.hpp"
#include "unit/metadata/dates_fixture.hpp"

namespace parvex_lib::intake {
namespace {

namespace fs = std::filesystem;
using parvex_test::TempDir;
using parvex_test::write_text;
using Paths = std::vector<std::string>;

// Takes the list by value, so the caller's copy keeps its order. Tests that care about which files
// are found, not in what order, pass both sides of the comparison through it; tests of the order
// itself compare the raw result.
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
  // An empty folder must leave no trace in the result: four files are expected and no folder among
  // them.
  fs::create_directories(dir / "root/empty");
  const std::string root = dir.text("root");

  EXPECT_EQ(sorted(scan_folder(root)),
            sorted({dir.text("root/a.txt"), dir.text("root/.hidden"), dir.text("root/sub/b.txt"),
                    dir.text("root/sub/.config/c")}));
}

// The five given paths cover a plain file, a folder, a missing path, a file already reached
// through its folder, and a repeat. The folder is expanded at its place in the list, so the later
// mention of folder/a.txt and the second one.txt add nothing, and three files remain.
TEST(GatherFiles, ExpandsFoldersKeepsTheOrderGivenAndListsEachFileOnce) {
  TempDir dir;
  write_text(dir / "one.txt", "1");
  write_text(dir / "folder/b.txt", "b");
  write_text(dir / "folder/a.txt", "a");
  const Paths given = {dir.text("one.txt"), dir.text("folder"), dir.text("gone.txt"),
                       dir.text("folder/a.txt"), dir.text("one.txt")};

  GatheredFiles gathered = gather_files(given);

  // a.txt comes before b.txt although b.txt was written first: the files of an expanded folder
  // stand in name order, not creation order.
  EXPECT_EQ(gathered.files,
            (Paths{dir.text("one.txt"), dir.text("folder/a.txt"), dir.text("folder/b.txt")}));
  // A fatal check, because the lines below index the first failure. The size also shows that a
  // repeated file is dropped silently and not reported as a failure.
  ASSERT_EQ(gathered.failures.size(), 1u);
  EXPECT_EQ(gathered.failures[0].path, dir.text("gone.txt"));
  // In the words a run would use for the missing file.
  EXPECT_EQ(gathered.failures[0].error, platform::read_file(dir / "gone.txt").error().display());
}

#ifndef _WIN32
// The null device exists but is a character device, so a check for mere existence would let it
// through. It must end up among the failures with a message of its own, since opening it would
// raise no system error.
TEST(GatherFiles, APathThatIsNeitherFileNorFolderIsAFailure) {
  GatheredFiles gathered = gather_files(Paths{"/dev/null"});
  EXPECT_TRUE(gathered.files.empty());
  ASSERT_EQ(gathered.failures.size(), 1u);
  EXPECT_EQ(gathered.failures[0].error, "不是文件或文件夹");
}
#endif

TEST(ListForPicker, ListsUnderTheCleanNameAndFailsAsTheSystemSays) {
  TempDir dir;
  write_text(dir / "sub/file.txt", "f");
  // The preferred separator is a wide character on Windows; as a one-character std::string it can
  // be joined to the UTF-8 paths on each platform.
  const std::string sep(1, fs::path::preferred_separator);
  struct Case {
    std::string given;
    std::string path;  // empty: the listing fails
  };
  // The first three rows name the same folder. Doubled separators, a "." part, a trailing
  // separator and a "sub/.." detour must all vanish from the path that is reported.
  const Case cases[] = {
      {dir.text("sub"), dir.text("sub")},
      {dir.text("") + sep + "sub" + sep + sep + "." + sep, dir.text("sub")},
      {dir.text("sub") + sep + ".." + sep + "sub", dir.text("sub")},
  // Opened as given: a file is no folder, even with ".." after it, where
  // the system reads the path part by part; Windows takes the ".." away
  // before it looks.
#ifdef _WIN32
      {dir.text("sub") + sep + "file.txt" + sep + "..", dir.text("sub")},
#else
      {dir.text("sub") + sep + "file.txt" + sep + "..", ""},
#endif
      {dir.text("missing"), ""},
      {"relative", ""},
  };
  for (const Case& c : cases) {
    auto listing = list_for_picker(c.given);
    // A failed listing holds no value, so the checks below, which read through it, have to be
    // skipped.
    if (c.path.empty()) {
      EXPECT_FALSE(listing) << c.given;
      continue;
    }
    ASSERT_TRUE(listing) << c.given << ": " << listing.error();
    EXPECT_EQ(listing->path, c.path) << c.given;
    // Each row that succeeds ends up at sub, so the parent is the temporary folder itself,
    // whatever spelling was given.
    EXPECT_EQ(listing->parent, platform::path_to_utf8(dir.path())) << c.given;
    ASSERT_EQ(listing->entries.size(), 1u) << c.given;
    // Entry paths are built on the clean folder path, not on the text that was given.
    EXPECT_EQ(listing->entries[0].path, c.path + sep + "file.txt") << c.given;
  }
  EXPECT_EQ(list_for_picker("relative").error(), "请给出完整的文件夹路径");
  // Only the start of the message is compared, as the rest may differ from system to system.
  EXPECT_TRUE(list_for_picker(dir.text("missing")).error().starts_with("无法打开文件夹 "));
}

TEST(ScanFolder, WalksDepthFirstInNaturalNameOrder) {
  // Created in an order unlike the expected one, so that neither creation
  // order nor byte order can pass; a folder's files come where the folder
  // stands among its siblings.
  TempDir dir;
  for (const char* name : {"IMG_10.jpg", "img_3.jpg", "IMG_2.jpg", "b/x10", "b/X9", "B.txt",
                           "a10/z", "a9/y", "Ä.txt", "ä1.txt"})
    write_text(dir / (std::string("root/") + name), "");
  Paths expected;
  // a9 stands before a10 because 9 is less than 10, and folder b before B.txt because, without
  // case, "b" is a prefix of "b.txt". Ä.txt precedes ä1.txt since "." sorts before "1". In byte
  // order B.txt and the IMG names would come ahead of the lower-case ones.
  for (const char* name : {"a9/y", "a10/z", "b/X9", "b/x10", "B.txt", "IMG_2.jpg", "img_3.jpg",
                           "IMG_10.jpg", "Ä.txt", "ä1.txt"})
    expected.push_back(dir.text(std::string("root/") + name));
  EXPECT_EQ(scan_folder(dir.text("root")), expected);
}

TEST(NaturalLess, ComparesLettersWithoutCaseAndDigitRunsByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Equal texts must give false in both directions, or std::sort would have undefined behaviour;
  // hence the row "abc" against itself. Where only case folding or leading zeros make two names
  // equal, bytes break the tie: "S" is 0x53 and "ß" starts with 0xC3, so "SS" comes first, and
  // "x007" precedes "x7" because "0" is below "7".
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
  // File time stamps can be coarser than the system clock or come from another one, so the lower
  // bound leaves five minutes of slack.
  const auto before = std::chrono::system_clock::now() - std::chrono::minutes(5);

  std::vector<FileFacts> facts = stat_files(paths);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].path, paths[0]);
  EXPECT_EQ(facts[0].size, std::optional<std::uint64_t>(5));
  ASSERT_TRUE(facts[0].modified);
  EXPECT_GT(*facts[0].modified, before);
  EXPECT_EQ(facts[1].path, paths[1]);
  // A missing path still takes its slot, with empty facts, so that result i belongs to path i. For
  // the same reason the repeated path gets a second full entry.
  EXPECT_FALSE(facts[1].size);
  EXPECT_FALSE(facts[1].modified);
  EXPECT_EQ(facts[2].size, facts[0].size);
}

TEST(StatFiles, GivesTheDateTakenOfPhotosAndMoviesOnly) {
  TempDir dir;
  parvex_test::copy_dated_file("taken.jpg", dir.path());
  parvex_test::copy_dated_file("movie.mp4", dir.path());
  parvex_test::copy_dated_file("no_date.jpg", dir.path());
  // A photo under a name of another kind is not opened for its date.
  parvex_test::copy_dated_file("taken.jpg", dir.path(), "taken.dat");
  const Paths paths = {dir.text("taken.jpg"), dir.text("movie.mp4"), dir.text("no_date.jpg"),
                       dir.text("taken.dat"), dir.text("missing.jpg")};
  std::vector<FileFacts> facts = stat_files(paths);
  ASSERT_EQ(facts.size(), paths.size());
  const std::optional<metadata::DateTime> taken[] = {parvex_test::wall(2024, 3, 15, 14, 5, 9),
                                                     parvex_test::wall(2022, 12, 24, 18, 0, 0),
                                                     std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(facts[i].taken, taken[i]) << paths[i];
  // The renamed photo still has its size: its name only keeps the date from being read, not the
  // file from being looked up.
  EXPECT_TRUE(facts[3].size);
}

TEST(StatFiles, ALongListKeepsItsOrder) {
  // Long enough to be spread over several threads.
  TempDir dir;
  parvex_test::copy_dated_file("created_only.jpg", dir.path());
  write_text(dir / "notes.txt", "12");
  Paths paths;
  // Photo, text file and missing path take turns, so neighbours always differ and a result that
  // lands one or two places off is noticed.
  for (int i = 0; i < 300; ++i)
    paths.push_back(dir.text(i % 3 == 0 ? "created_only.jpg" : i % 3 == 1 ? "notes.txt" : "gone"));
  std::vector<FileFacts> facts = stat_files(paths);
  ASSERT_EQ(facts.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(facts[i].path, paths[i]);
    // Each kind leaves its own pattern: the photo has a date and a size, the text file only a
    // size, the missing path neither.
    EXPECT_EQ(facts[i].taken.has_value(), i % 3 == 0) << i;
    EXPECT_EQ(facts[i].size.has_value(), i % 3 != 2) << i;
  }
}

TEST(ScanFolder, HasNoDepthLimit) {
  TempDir dir;
  // The 300 levels add 600 characters to the path, which also goes beyond the classic
  // 260-character limit of Windows.
  std::string deep = "root";
  for (int i = 0; i < 300; ++i)
    deep += "/d";
  write_text(dir / (deep + "/bottom.txt"), "");

  EXPECT_EQ(scan_folder(dir.text("root")), Paths{dir.text(deep + "/bottom.txt")});
}

TEST(ScanFolder, EmptyOrMissingStartGivesNothing) {
  TempDir dir;
  // The walk goes down through nested folders and still has nothing to list, since folders
  // themselves are not results.
  fs::create_directories(dir / "empty/inner/deeper");

  EXPECT_TRUE(scan_folder(dir.text("empty")).empty());
  EXPECT_TRUE(scan_folder(dir.text("missing")).empty());
  EXPECT_TRUE(scan_folder(dir.text("missing/below")).empty());
  EXPECT_TRUE(scan_folder("").empty());
}

TEST(ScanFolder, LinksBelowTheStartAreNeitherFollowedNorListed) {
  TempDir dir;
  // This file can be reached from root only through the link, so its appearance in the result
  // would show that the link was followed.
  write_text(dir / "outside/secret.txt", "s");
  write_text(dir / "root/a.txt", "a");
  if (!parvex_test::make_link(dir / "outside", dir / "root/to_outside"))
    GTEST_SKIP() << "no symbolic links on this system";
  if (!parvex_test::make_link(dir / "root/a.txt", dir / "root/to_a.txt"))
    GTEST_SKIP() << "no symbolic links on this system";
  if (!parvex_test::make_link(dir / "nowhere", dir / "root/dangling"))
    GTEST_SKIP() << "no symbolic links on this system";
  // A link back to the start would trap a walk that follows links.
  if (!parvex_test::make_link(dir / "root", dir / "root/loop"))
    GTEST_SKIP() << "no symbolic links on this system";

  EXPECT_EQ(scan_folder(dir.text("root")), Paths{dir.text("root/a.txt")});
}

TEST(ScanFolder, StartThatIsALinkIsFollowed) {
  TempDir dir;
  write_text(dir / "real/a.txt", "a");
  write_text(dir / "real/sub/b.txt", "b");
  write_text(dir / "file.txt", "f");
  if (!parvex_test::make_link(dir / "real", dir / "to_real"))
    GTEST_SKIP() << "no symbolic links on this system";
  if (!parvex_test::make_link(dir / "file.txt", dir / "to_file"))
    GTEST_SKIP() << "no symbolic links on this system";

  // The files are reported under the link's name, not under the folder it points to. Only the
  // start gets this treatment; links met further down are left out.
  EXPECT_EQ(sorted(scan_folder(dir.text("to_real"))),
            sorted({dir.text("to_real/a.txt"), dir.text("to_real/sub/b.txt")}));
  EXPECT_EQ(scan_folder(dir.text("to_file")), Paths{dir.text("to_file")});
}

TEST(ScanFolder, StartThatIsAFileIsListedAlone) {
  TempDir dir;
  write_text(dir / "only.txt", "x");
  // The sibling would show up if the walk fell back to the folder that holds the start.
  write_text(dir / "sibling.txt", "y");

  EXPECT_EQ(scan_folder(dir.text("only.txt")), Paths{dir.text("only.txt")});
}

TEST(ScanFolder, PathsKeepTheStartTextAsGiven) {
  TempDir dir;
  write_text(dir / "root/a.txt", "a");

  // A start that already ends in a slash gets no second separator.
  EXPECT_EQ(scan_folder(dir.text("root") + "/"), Paths{dir.text("root") + "/a.txt"});
  // The files' names are joined with the system's separator.
  const std::string sep = parvex_test::native("/");
  EXPECT_EQ(scan_folder(dir.text("root") + "/."), Paths{dir.text("root") + "/." + sep + "a.txt"});
  // The ".." detour stays in the result; list_for_picker, in contrast, cleans it away.
  EXPECT_EQ(scan_folder(dir.text("root") + "/../root"),
            Paths{dir.text("root") + "/../root" + sep + "a.txt"});
}

TEST(ScanFolder, NamesThatAreNotUtf8AreReportedWithReplacementCharacters) {
  TempDir dir;
  write_text(dir / "root/好.txt", "y");
#ifdef _WIN32
  // Windows names are UTF-16; a lone surrogate is what UTF-8 cannot carry.
  write_text(dir.path() / "root" / fs::path(std::wstring(L"bad\xD800.txt")), "x");
  if (!fs::exists(dir.path() / "root" / fs::path(std::wstring(L"bad\xD800.txt"))))
    GTEST_SKIP() << "this file system stores no lone surrogate (Wine keeps names as UTF-8)";
  const std::string replaced = "root/bad\xEF\xBF\xBD.txt";
#else
  // The bytes 0xFF and 0xFE never occur in UTF-8, and each one turns into its own U+FFFD, written
  // EF BF BD, so two are expected here.
  write_text(dir.path() / "root" / fs::path(std::string("bad\xff\xfe.txt")), "x");
  const std::string replaced = "root/bad\xEF\xBF\xBD\xEF\xBF\xBD.txt";
#endif

  EXPECT_EQ(sorted(scan_folder(dir.text("root"))),
            sorted({dir.text(replaced), dir.text("root/好.txt")}));
}

TEST(ScanFolder, UnreadableFoldersAreSkipped) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows folders are closed by access lists, not permission bits";
#else
  if (geteuid() == 0)
    GTEST_SKIP() << "permissions do not stop root from reading a folder";
#endif
  TempDir dir;
  write_text(dir / "root/a.txt", "a");
  write_text(dir / "root/locked/hidden.txt", "h");
  // Folder z sorts after locked, so finding its file shows that the walk carries on past a folder
  // it cannot open.
  write_text(dir / "root/z/b.txt", "b");
  fs::permissions(dir / "root/locked", fs::perms::none);

  Paths found = scan_folder(dir.text("root"));
  // Permissions come back before any check, because a folder without them cannot be listed and so
  // its contents could not be cleaned up.
  fs::permissions(dir / "root/locked", fs::perms::owner_all);
  EXPECT_EQ(sorted(found), sorted({dir.text("root/a.txt"), dir.text("root/z/b.txt")}));
}

TEST(AddFiles, KeepsPathsThatExistInOrder) {
  TempDir dir;
  write_text(dir / "a.txt", "a");
  write_text(dir / "folder/inner.txt", "i");
  if (!parvex_test::make_link(dir / "a.txt", dir / "link_to_a"))
    GTEST_SKIP() << "no symbolic links on this system";
  if (!parvex_test::make_link(dir / "nowhere", dir / "dangling"))
    GTEST_SKIP() << "no symbolic links on this system";

  struct Case {
    const char* name;
    Paths given;
    Paths kept;
  };
  const std::string a = dir.text("a.txt");
  const std::string folder = dir.text("folder");
  // Unlike gather_files, add_files neither expands folders nor removes duplicates, and it drops
  // missing paths without a report. In the mixed row two of five paths do not exist, and the other
  // three keep their order, with folder standing twice.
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
    // Adds the row's name to a failure message, which would otherwise not tell the rows apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add_files(c.given), c.kept);
  }
}

}  // namespace
}  // namespace parvex_lib::intake
