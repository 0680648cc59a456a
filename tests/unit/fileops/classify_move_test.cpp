// Sorting files into category folders: the category tables, and moves of
// real files that never replace anything.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fileops/fileops.hpp"
#include "support/system_text.hpp"
#include "support/undo_record.hpp"
#include "unit/fileops/fileops_fixture.hpp"

namespace parvex_lib::fileops {
namespace {

namespace fs = std::filesystem;
using parvex_test::ref;
using parvex_test::TempDir;
using parvex_test::write_text;

// The extension is what follows the last dot of the last path component, compared in lower case. A
// name whose single dot comes first has no extension.
TEST(ClassifyCategory, ByTypeUsesTheLastExtensionOfThePathInLowerCase) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // In "..jpg" the last dot is the second one, so the extension is jpg. "photos.jpg/README" is
  // judged by README and not by its folder, while the slash at the end of "photo.jpg/" is ignored.
  // Bytes that are not UTF-8 do no harm before the dot, but inside the extension they keep it from
  // matching. The match is on the whole extension: "report.txt.bak" counts as bak.
  const std::vector<Case> cases = {
      {"/in/a.JPG", "images"},
      {"/in/b.jpeg", "images"},
      {"/in/c.Png", "images"},
      {"x.gif", "images"},
      {"x.bmp", "images"},
      {"x.webp", "images"},
      {"x.tiff", "images"},
      {"x.tif", "others"},
      {"IMG_0001.HEIC", "images"},
      {"x.heif", "images"},
      {"x.avif", "images"},
      {"x.dng", "images"},
      {"x.CR3", "images"},
      {"x.nef", "images"},
      {"x.rw2", "images"},
      {"clip.MP4", "videos"},
      {"x.avi", "videos"},
      {"x.mkv", "videos"},
      {"x.mov", "videos"},
      {"x.wmv", "videos"},
      {"song.mp3", "audio"},
      {"x.wav", "audio"},
      {"x.aac", "audio"},
      {"x.ogg", "audio"},
      {"x.FLAC", "audio"},
      {"x.doc", "documents"},
      {"x.docx", "documents"},
      {"x.pdf", "documents"},
      {"x.txt", "documents"},
      {"x.xls", "documents"},
      {"x.xlsx", "documents"},
      {"x.ppt", "documents"},
      {"x.pptx", "documents"},
      {"x.zip", "archives"},
      {"x.rar", "archives"},
      {"x.7z", "archives"},
      {"x.tar", "archives"},
      {"/in/backup.tar.gz", "archives"},
      {"/in/README", "others"},
      {"/in/.profile", "others"},
      {"/in/..jpg", "images"},
      {"/in/notes.", "others"},
      {"/in/report.txt.bak", "others"},
      {"/in/photos.jpg/README", "others"},
      {"/in/photo.jpg/", "images"},
      {"/in/相片.JPG", "images"},
      {"/in/\xff\xfe.png", "images"},
      {"/in/a.\xffpng", "others"},
      // KELVIN SIGN lower-cases to "k", as full Unicode case mapping says.
      {"/in/clip.M\u212AV", "videos"},
      {"", "others"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(type_category(c.path), c.folder) << c.path;
}

TEST(ClassifyCategory, BySizeAtTheMebibyteBoundaries) {
  struct Case {
    std::uint64_t size;
    const char* folder;
  };
  // Both limits belong to the upper class: 1,048,576 bytes (1 MiB) is already medium and
  // 10,485,760 bytes (10 MiB) already large, while one byte less stays in the class below. The
  // largest 64-bit value guards against a conversion to a narrower or signed type, which could
  // make it look small.
  const std::vector<Case> cases = {
      {0, "small"},          {1'048'575, "small"},
      {1'048'576, "medium"}, {10'485'759, "medium"},
      {10'485'760, "large"}, {std::numeric_limits<std::uint64_t>::max(), "large"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(size_category(c.size), c.folder) << c.size;
}

TEST(ClassifyCategory, ByDateIsTheUtcDateOrUnknown) {
  using parvex_test::utc;
  struct Case {
    std::optional<std::chrono::system_clock::time_point> modified;
    const char* folder;
  };
  // The epoch itself has a date, but anything before it is "unknown", even by one nanosecond.
  // Rounding toward zero would move that nanosecond to 1970-01-01, so the sign has to be judged
  // before the time is cut to seconds or days. The nanosecond before 2000 must likewise fall back
  // to 1999-12-31.
  const std::vector<Case> cases = {
      {std::nullopt, "unknown"},
      {utc(1970, 1, 1), "1970-01-01"},
      {utc(1970, 1, 1) - std::chrono::nanoseconds(1), "unknown"},
      {utc(1969, 12, 31, 12), "unknown"},
      {utc(2025, 2, 28, 23, 59, 59), "2025-02-28"},
      {utc(2025, 3, 1), "2025-03-01"},
      {utc(2024, 2, 29, 12), "2024-02-29"},
      {utc(2000, 1, 1) - std::chrono::nanoseconds(1), "1999-12-31"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(date_category(c.modified), c.folder) << c.folder;
}

TEST(ClassifyCategory, NumberedNamesKeepTheExtension) {
  struct Case {
    const char* name;
    unsigned n;
    const char* expected;
  };
  // The number goes in front of the last dot, so "backup.tar.gz" becomes "backup.tar (2).gz".
  // Names without an extension get it at the end, and in "notes." the lone dot is kept behind it.
  const std::vector<Case> cases = {
      {"a.jpg", 1, "a (1).jpg"},
      {"a.jpg", 12, "a (12).jpg"},
      {"backup.tar.gz", 2, "backup.tar (2).gz"},
      {"README", 1, "README (1)"},
      {".profile", 1, ".profile (1)"},
      {"notes.", 3, "notes (3)."},
      {"相片.JPG", 1, "相片 (1).JPG"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(numbered_name(c.name, c.n), c.expected);
}

// The results of one classify_move over `files`; fails the test on an error.
std::vector<FileOpResult> classify(const std::string& by, const fs::path& destination,
                                   const std::vector<FileRef>& files) {
  std::vector<FileOpResult> results;
  auto done = run_classify_move(ClassifyMove{by, destination.string()}, files, results);
  // EXPECT is used because ASSERT returns from a void function and this one returns a value. A run
  // that fails is still reported, and the caller gets whatever results were added before.
  EXPECT_TRUE(done) << (done ? "" : done.error().display());
  return results;
}

FileOpResult moved_to(const std::string& path, const fs::path& target) {
  // The fields are the source path, the new path, the error and the checksum; a successful move
  // fills just the first two.
  return FileOpResult{path, target.string(), std::nullopt, std::nullopt};
}

TEST(ClassifyMoveFiles, SortsByTypeIntoFoldersUnderTheDestination) {
  TempDir in, out;
  // Each file holds its own name as content, so reading a target also tells which source arrived
  // there.
  for (const char* name : {"a.JPG", "backup.tar.gz", "README", "notes.txt"})
    write_text(in / name, name);
  std::vector<FileRef> files = {ref(in, "a.JPG"), ref(in, "backup.tar.gz"), ref(in, "README"),
                                ref(in, "notes.txt")};
  // Neither of these two levels exists yet, so the run has to create the destination with its
  // parents before the category folders.
  fs::path dest = out / "sorted" / "deeper";
  auto results = classify("type", dest, files);
  std::vector<FileOpResult> expected = {
      moved_to(files[0].path, dest / "images" / "a.JPG"),
      moved_to(files[1].path, dest / "archives" / "backup.tar.gz"),
      moved_to(files[2].path, dest / "others" / "README"),
      moved_to(files[3].path, dest / "documents" / "notes.txt"),
  };
  // Compares whole entries in input order, which also checks that no error or checksum was set.
  EXPECT_EQ(results, expected);
  EXPECT_EQ(parvex_test::read_text(dest / "archives" / "backup.tar.gz"), "backup.tar.gz");
  EXPECT_FALSE(fs::exists(in / "a.JPG"));
}

// POSIX zone strings count hours west of Greenwich, so the minus sign in "XST-8" puts local time
// ahead of UTC. Using the local date would send late.txt to 2025-03-01.
TEST(ClassifyMoveFiles, SortsByUtcDateWhateverTheLocalZone) {
  // Eight hours ahead of UTC: 2025-03-01 00:30 local is 2025-02-28 16:30 UTC.
  parvex_test::TimeZoneGuard zone("XST-8");
  TempDir in, out;
  write_text(in / "late.txt", "x");
  write_text(in / "old.txt", "x");
  parvex_test::set_modified_time(in / "late.txt", parvex_test::utc(2025, 2, 28, 16, 30));
  // A time before 1970 does not fail the move; the file goes into "unknown" like one without a
  // time.
  parvex_test::set_modified_time(in / "old.txt", parvex_test::utc(1969, 7, 20, 20, 17));
  auto results = classify("date", out.path(), {ref(in, "late.txt"), ref(in, "old.txt")});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].new_path, (out / "2025-02-28" / "late.txt").string());
  EXPECT_EQ(results[1].new_path, (out / "unknown" / "old.txt").string());
}

TEST(ClassifyMoveFiles, SortsBySizeAndTreatsUnreadableMetadataAsSmall) {
  TempDir in, out;
  for (auto [name, size] :
       {std::pair{"under.bin", 1'048'575}, {"exact.bin", 1'048'576}, {"ten.bin", 10'485'760}}) {
    write_text(in / name, "");
    // Growing an empty file gives the exact size without the test having to write up to 10 MiB of
    // data.
    fs::resize_file(in / name, static_cast<std::uintmax_t>(size));
  }
  // missing.bin has no metadata to read, which alone is no error: it is sorted as small, and the
  // move that follows is what fails and fills its entry.
  auto results = classify(
      "size", out.path(),
      {ref(in, "under.bin"), ref(in, "exact.bin"), ref(in, "ten.bin"), ref(in, "missing.bin")});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].new_path, (out / "small" / "under.bin").string());
  EXPECT_EQ(results[1].new_path, (out / "medium" / "exact.bin").string());
  EXPECT_EQ(results[2].new_path, (out / "large" / "ten.bin").string());
  EXPECT_EQ(results[3].new_path, std::nullopt);
  EXPECT_EQ(results[3].error, parvex_test::missing_file_text());
  EXPECT_TRUE(fs::is_directory(out / "small"));
}

TEST(ClassifyMoveFiles, AnyOtherSortingKeyPutsEverythingIntoOthers) {
  TempDir in, out;
  write_text(in / "a.jpg", "a");
  write_text(in / "b.txt", "b");
  // An unknown key is accepted without an error. By type a.jpg would go to images and b.txt to
  // documents, so finding both in others shows that their extensions were not looked at.
  auto results = classify("name", out.path(), {ref(in, "a.jpg"), ref(in, "b.txt")});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].new_path, (out / "others" / "a.jpg").string());
  EXPECT_EQ(results[1].new_path, (out / "others" / "b.txt").string());
}

TEST(ClassifyMoveFiles, NeverReplacesAFileAtTheTarget) {
  TempDir in, other, out;
  // Both "a.jpg" and "a (1).jpg" are taken before the run, so the search for a free name has to go
  // past the first number.
  write_text(out / "images" / "a.jpg", "earlier run");
  write_text(out / "images" / "a (1).jpg", "earlier run, second");
  write_text(in / "a.jpg", "first input");
  write_text(other / "a.jpg", "second input");
  write_text(in / "README", "readme");
  write_text(out / "others" / "README", "taken");
  // The files are moved one after the other, and each looks for a free name at its turn. The first
  // a.jpg finds (2) free; the second, from another folder, finds (2) taken by the first and gets
  // (3).
  auto results =
      classify("type", out.path(), {ref(in, "a.jpg"), ref(other, "a.jpg"), ref(in, "README")});
  std::vector<FileOpResult> expected = {
      moved_to(in.text("a.jpg"), out / "images" / "a (2).jpg"),
      moved_to(other.text("a.jpg"), out / "images" / "a (3).jpg"),
      moved_to(in.text("README"), out / "others" / "README (1)"),
  };
  EXPECT_EQ(results, expected);
  EXPECT_EQ(parvex_test::read_text(out / "images" / "a.jpg"), "earlier run");
  EXPECT_EQ(parvex_test::read_text(out / "images" / "a (1).jpg"), "earlier run, second");
  EXPECT_EQ(parvex_test::read_text(out / "images" / "a (2).jpg"), "first input");
  EXPECT_EQ(parvex_test::read_text(out / "images" / "a (3).jpg"), "second input");
  EXPECT_EQ(parvex_test::read_text(out / "others" / "README"), "taken");
}

TEST(ClassifyMoveFiles, AFileAlreadyInItsCategoryFolderStaysUnderItsName) {
  TempDir out;
  write_text(out / "images" / "a.jpg", "a");
  // Source and target are the same path here. If the file counted as an obstacle to itself, it
  // would be renamed to "a (1).jpg", and again on each later run.
  auto results = classify("type", out.path(), {{(out / "images" / "a.jpg").string(), "a.jpg"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].new_path, (out / "images" / "a.jpg").string());
  EXPECT_EQ(parvex_test::read_text(out / "images" / "a.jpg"), "a");
  EXPECT_FALSE(fs::exists(out / "images" / "a (1).jpg"));
}

TEST(ClassifyMoveFiles, AFailedMoveIsReportedAndTheRunGoesOn) {
  TempDir in, out;
  write_text(in / "b.txt", "b");
  // The missing file comes first, so the second entry proves that the loop went on. The run as a
  // whole still succeeds, which classify checks; the failure shows in that file's entry alone.
  auto results = classify("type", out.path(), {ref(in, "gone.txt"), ref(in, "b.txt")});
  std::vector<FileOpResult> expected = {
      {in.text("gone.txt"), std::nullopt, parvex_test::missing_file_text(), std::nullopt},
      moved_to(in.text("b.txt"), out / "documents" / "b.txt"),
  };
  EXPECT_EQ(results, expected);
}

TEST(ClassifyMoveFiles, FolderThatCannotBeMadeFailsTheRun) {
  TempDir in;
  write_text(in / "blocker", "a file where a folder should go");
  write_text(in / "a.txt", "a");
  std::vector<FileOpResult> results;
  // "blocker" is a regular file, so no folder can be made below it. Unlike a single failed move,
  // this ends the run with an error and leaves no entry for the file.
  auto under_file = run_classify_move(ClassifyMove{"type", in.text("blocker/dest")},
                                      std::vector<FileRef>{ref(in, "a.txt")}, results);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().display(), "文件操作错误: Not a directory (os error 20)");
  EXPECT_TRUE(results.empty());

  // The category folder's name is taken by a file.
  write_text(in / "dest" / "documents", "not a folder");
  auto category = run_classify_move(ClassifyMove{"type", in.text("dest")},
                                    std::vector<FileRef>{ref(in, "a.txt")}, results);
  ASSERT_FALSE(category);
  EXPECT_EQ(category.error().display(), "文件操作错误: Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(in / "a.txt"));
}

// ---- The whole run --------------------------------------------------------------

TEST(FileOpsRun, RecordsTheMovesOfARunForUndo) {
  TempDir in, out;
  for (const char* name : {"a.jpg", "b.mp3", "c.pdf"})
    write_text(in / name, name);
  // gone.jpg stands between files that exist. It gets its own result, so there are four, but the
  // undo record has to leave it out and counts three moves.
  std::vector<FileRef> files = {ref(in, "a.jpg"), ref(in, "gone.jpg"), ref(in, "b.mp3"),
                                ref(in, "c.pdf")};
  std::vector<FileOp> ops = {ClassifyMove{"type", out.path().string()}};
  undo::UndoState state;
  auto results = execute_file_ops(files, ops, state);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 4u);
  // Gives one move the way the record shows it, source and target with an arrow between; the
  // expected text joins three of them behind the record's kind.
  auto entry = [&](const char* name, const char* folder) {
    return in.text(name) + " → " + (out / folder / name).string();
  };
  EXPECT_EQ(parvex_test::last_undo_record(state), "file_move " + entry("a.jpg", "images") + " | " +
                                                      entry("b.mp3", "audio") + " | " +
                                                      entry("c.pdf", "documents"));
  auto summaries = undo::list_undo(state);
  // The whole run makes one undo entry, however many files it moved, so one undo takes all of them
  // back.
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].file_count, 3u);
}

TEST(FileOpsRun, RefusesAnEmptyOrRelativeDestinationBeforeTouchingAnyFile) {
  // A relative destination would be taken from the program's working
  // folder, somewhere the user never chose.
  for (const char* destination : {"", "sorted", "./sorted", "../sorted"}) {
    TempDir in;
    write_text(in / "a.jpg", "a");
    undo::UndoState state;
    // The bad destination stands second, behind a checksum step that would succeed. The call must
    // still return the error alone, without the checksum results.
    std::vector<FileOp> ops = {Checksum{"md5"}, ClassifyMove{"type", destination}};
    auto results = execute_file_ops(std::vector<FileRef>{ref(in, "a.jpg")}, ops, state);
    ASSERT_FALSE(results) << destination;
    EXPECT_EQ(
        results.error().display(),
        std::string("文件操作错误: 分类移动的目标目录必须是绝对路径: \"") + destination + "\"");
    EXPECT_EQ(parvex_test::read_text(in / "a.jpg"), "a") << destination;
    // With an empty destination the category folder would be "images" directly in the working
    // folder, so this is where the file would turn up.
    EXPECT_FALSE(fs::exists(fs::current_path() / "images" / "a.jpg")) << destination;
    EXPECT_EQ(parvex_test::last_undo_record(state), "no record");
  }
}

TEST(FileOpsRun, EmptyFileListCreatesTheDestinationAndRecordsNothing) {
  TempDir out;
  undo::UndoState state;
  // The destination is made even though no file needs it. The name of the second step's algorithm
  // causes no error here, because there is no file to compute a checksum for.
  std::vector<FileOp> ops = {ClassifyMove{"type", out.text("made/here")},
                             Checksum{"not-an-algorithm"}};
  auto results = execute_file_ops({}, ops, state);
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_TRUE(fs::is_directory(out / "made" / "here"));
  EXPECT_EQ(parvex_test::last_undo_record(state), "no record");
}

TEST(FileOpsRun, AFailureAfterMovesLeavesThemMovedAndRecordsNothing) {
  TempDir in, out;
  write_text(in / "a.txt", "a");
  write_text(in / "b.txt", "b");
  undo::UndoState state;
  // Each step gets the paths the call was given, not those the files were moved to. The checksum
  // therefore looks for a.txt at its old place and fails, after both files have been moved.
  std::vector<FileOp> ops = {ClassifyMove{"type", out.path().string()}, Checksum{"md5"}};
  auto results =
      execute_file_ops(std::vector<FileRef>{ref(in, "a.txt"), ref(in, "b.txt")}, ops, state);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().display(),
            "文件操作错误: 读取失败 " + in.text("a.txt") + ": " + parvex_test::missing_file_text());
  EXPECT_TRUE(fs::exists(out / "documents" / "a.txt"));
  EXPECT_TRUE(fs::exists(out / "documents" / "b.txt"));
  // The failed call leaves no undo record, so the two moves above cannot be taken back through the
  // undo list.
  EXPECT_EQ(parvex_test::last_undo_record(state), "no record");
}

TEST(FileOpsRun, EachOperationAddsABlockOfResultsInChainOrder) {
  TempDir in;
  write_text(in / "a.txt", "abc");
  write_text(in / "b.txt", "");
  undo::UndoState state;
  std::vector<FileRef> files = {ref(in, "a.txt"), ref(in, "b.txt")};
  // Three steps over two files give six results: both files for md5, both for the attributes, then
  // both for sha1. ModifyAttributes with nothing set still adds an entry for each file, with
  // neither a new path nor an error.
  std::vector<FileOp> ops = {Checksum{"md5"}, ModifyAttributes{}, Checksum{"sha1"}};
  auto results = execute_file_ops(files, ops, state);
  ASSERT_TRUE(results);
  auto sum = [](const std::string& path, const char* hex) {
    return FileOpResult{path, std::nullopt, std::nullopt, hex};
  };
  auto plain = [](const std::string& path) {
    return FileOpResult{path, std::nullopt, std::nullopt, std::nullopt};
  };
  // The sums of "abc" and of empty input are widely published test values for both algorithms, so
  // they do not depend on this program's own output.
  std::vector<FileOpResult> expected = {
      sum(files[0].path, "900150983cd24fb0d6963f7d28e17f72"),
      sum(files[1].path, "d41d8cd98f00b204e9800998ecf8427e"),
      plain(files[0].path),
      plain(files[1].path),
      sum(files[0].path, "a9993e364706816aba3e25717850c26c9cd0d89d"),
      sum(files[1].path, "da39a3ee5e6b4b0d3255bfef95601890afd80709"),
  };
  EXPECT_EQ(*results, expected);
  // Checksums and the attribute step move nothing, so there is nothing to record for undo.
  EXPECT_EQ(parvex_test::last_undo_record(state), "no record");
}

}  // namespace
}  // namespace parvex_lib::fileops
