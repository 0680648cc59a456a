// What a file-operation run would do, worked out without touching a file,
// and what its undo puts back: attributes, times and the folders it made.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileops/fileops.hpp"
#include "undo/undo.hpp"
#include "unit/fileops/fileops_fixture.hpp"

namespace parvex_lib::fileops {
namespace {

namespace fs = std::filesystem;
using parvex_test::modified_time;
using parvex_test::ref;
using parvex_test::TempDir;
using parvex_test::utc;
using parvex_test::write_text;

// Every entry under `dir` with its bytes ("<dir>" for folders), sorted.
std::vector<std::pair<std::string, std::string>> tree(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  // Paths are made relative with forward slashes, so expectations can be written as "in/a.txt" on
  // any platform and don't depend on where the temporary folder lies.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.emplace_back(fs::relative(e.path(), dir).generic_string(),
                     e.is_directory() ? "<dir>" : parvex_test::read_text(e.path()));
  // Directory iteration has no defined order; without the sort two snapshots of the same tree
  // could compare unequal.
  std::ranges::sort(out);
  return out;
}

// Keeps one slot per preview in the same order, with an empty optional where no new path is
// predicted, so a position still tells which file it belongs to.
std::vector<std::optional<std::string>> new_paths(const std::vector<FileOpPreview>& previews) {
  std::vector<std::optional<std::string>> out;
  for (const FileOpPreview& p : previews)
    out.push_back(p.new_path);
  return out;
}

// Two inputs share the name a.jpg and the target folder already holds one. The preview therefore
// has to count the names on disk as well as those it has promised to earlier files: the first
// becomes "a (1).jpg" and the second "a (2).jpg".
TEST(FileOpsPreview, PredictsTheNumberedTargetsTheRunTakesAndChangesNothing) {
  TempDir root;
  fs::create_directories(root / "in" / "more");
  fs::create_directories(root / "out" / "images");
  write_text(root / "in" / "a.jpg", "a");
  write_text(root / "in" / "more" / "a.jpg", "second a");
  write_text(root / "in" / "b.jpg", "b");
  write_text(root / "in" / "notes.txt", "n");
  write_text(root / "out" / "images" / "a.jpg", "already there");
  std::vector<FileRef> files = {ref(root, "in/a.jpg"), ref(root, "in/more/a.jpg"),
                                ref(root, "in/b.jpg"), ref(root, "in/notes.txt")};
  std::vector<FileOp> ops = {ClassifyMove{"type", root.text("out")}};
  // Taken before the preview and compared after it; because file contents are part of the
  // snapshot, a rewritten file would show as well as a new or missing one.
  auto before = tree(root.path());

  auto preview = preview_file_ops(files, ops);
  ASSERT_TRUE(preview) << preview.error().display();
  EXPECT_EQ(tree(root.path()), before);
  const fs::path images = root / "out" / "images";
  EXPECT_EQ(new_paths(*preview),
            (std::vector<std::optional<std::string>>{
                (images / "a (1).jpg").string(), (images / "a (2).jpg").string(),
                (images / "b.jpg").string(), (root / "out" / "documents" / "notes.txt").string()}));
  for (const FileOpPreview& p : *preview) {
    EXPECT_EQ(p.operation, "classify_move");
    EXPECT_EQ(p.error, std::nullopt);
  }

  // The run goes exactly where the preview said.
  undo::UndoState undo;
  // This runs on the tree the preview left untouched. Had the preview created a file, the
  // numbering here would shift and the paths below would differ.
  auto run = execute_file_ops(files, ops, undo);
  ASSERT_TRUE(run);
  for (std::size_t i = 0; i < run->size(); ++i)
    EXPECT_EQ((*run)[i].new_path, (*preview)[i].new_path) << i;
}

// Chains four operations over one file that exists and one that doesn't, so that the effect of an
// earlier operation on a later one shows in the predicted errors.
TEST(FileOpsPreview, SaysWhatTheRunWouldMeetFileByFile) {
  TempDir dir;
  write_text(dir / "a.txt", "a");
  const std::string a = dir.text("a.txt"), gone = dir.text("gone.txt");
  std::vector<FileRef> files = {ref(dir, "a.txt"), ref(dir, "gone.txt")};
  std::vector<FileOp> ops = {Checksum{"sha256"}, ClassifyMove{"size", dir.text("sorted")},
                             Checksum{"md5"}, Checksum{"SHA256"}};
  auto preview = preview_file_ops(files, ops);
  ASSERT_TRUE(preview);
  // Two files times four operations. Results come operation by operation and, within one, file by
  // file, so the index is operation * 2 + file: index 5 is the md5 step on gone.txt.
  ASSERT_EQ(preview->size(), 8u);
  struct Expected {
    std::optional<std::string> checksum;
    std::optional<std::string> error;
  };
  // A preview's checksum holds the algorithm's name, not a digest. In the last two rows the
  // algorithm "SHA256" is unsupported too, but the state of the file is reported first.
  const Expected expected[] = {
      {"sha256", std::nullopt},
      {std::nullopt, "读取失败 " + gone + ": 文件不存在"},
      {std::nullopt, std::nullopt},
      {std::nullopt, "文件不存在"},
      // The run addresses every file by the path it was given, so once a
      // file is sorted away a checksum after it fails.
      {std::nullopt, "读取失败 " + a + ": 文件已被前面的分类移动移走"},
      {std::nullopt, "读取失败 " + gone + ": 文件不存在"},
      {std::nullopt, "读取失败 " + a + ": 文件已被前面的分类移动移走"},
      {std::nullopt, "读取失败 " + gone + ": 文件不存在"},
  };
  for (std::size_t i = 0; i < preview->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*preview)[i].checksum, expected[i].checksum);
    EXPECT_EQ((*preview)[i].error, expected[i].error);
  }
  // Index 2 is the move of a.txt. Its one byte puts it under "small", and the path is predicted
  // although the next check shows that no folder was made.
  EXPECT_EQ((*preview)[2].new_path, (dir / "sorted" / "small" / "a.txt").string());
  EXPECT_FALSE(fs::exists(dir / "sorted"));

  // An unknown algorithm is said for a file that is there.
  auto unknown = preview_file_ops(std::vector<FileRef>{ref(dir, "a.txt")},
                                  std::vector<FileOp>{Checksum{"SHA256"}});
  ASSERT_TRUE(unknown);
  // Algorithm names are case-sensitive: "sha256" was accepted above, while "SHA256" is refused.
  EXPECT_EQ(unknown->front().error, "不支持的校验算法");

  // What the run refuses before it starts, the preview refuses too.
  auto relative = preview_file_ops(files, std::vector<FileOp>{ClassifyMove{"type", "sorted"}});
  // A relative target fails the whole call, unlike the problems above, which are attached to
  // single files while the call itself succeeds.
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().display(),
            "文件操作错误: 分类移动的目标目录必须是绝对路径: \"sorted\"");
}

#ifndef _WIN32
TEST(FileOpsPreview, ShowsAttributeChangesBeforeAndAfterInLocalTime) {
  // In a POSIX TZ string the sign counts westwards, so "XST-8" is eight hours ahead of UTC:
  // 03:04:05 UTC has to appear as 11:04:05. The fixed zone keeps the expected text independent of
  // the machine.
  parvex_test::TimeZoneGuard zone("XST-8");
  TempDir dir;
  write_text(dir / "a.txt", "a");
  parvex_test::set_modified_time(dir / "a.txt", utc(2024, 1, 2, 3, 4, 5));
  const unsigned mode = parvex_test::mode_of(dir / "a.txt");
  std::vector<FileRef> files = {ref(dir, "a.txt")};
  auto preview =
      preview_file_ops(files, std::vector<FileOp>{ModifyAttributes{
                                  std::nullopt, "2026-12-06 10:00:00", true, std::nullopt}});
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->size(), 1u);
  const FileOpPreview& p = preview->front();
  EXPECT_EQ(p.operation, "modify_attributes");
  EXPECT_EQ(p.error, std::nullopt);
  // Just the two attributes asked for are listed, each with its old and new value; the fields left
  // empty produce no entry.
  EXPECT_EQ(
      p.changes,
      (std::vector<AttributeChangePreview>{
          {"modified", std::string("2024-01-02 11:04:05"), std::string("2026-12-06 10:00:00")},
          {"read_only", false, true},
      }));
  // Hidden and the creation date cannot change here, and it says so.
  auto hidden = preview_file_ops(
      files, std::vector<FileOp>{ModifyAttributes{"2020-01-01", std::nullopt, std::nullopt, true}});
  ASSERT_TRUE(hidden);
  // Both refusals are joined into one message, so the first one doesn't hide the second.
  EXPECT_EQ(hidden->front().error, "此平台不支持修改创建日期; 此平台不支持隐藏属性");
  EXPECT_EQ(modified_time(dir / "a.txt"), utc(2024, 1, 2, 3, 4, 5));
  EXPECT_EQ(parvex_test::mode_of(dir / "a.txt"), mode);
}
#endif

// ---- Undoing a file run ------------------------------------------------------------

TEST(FileRunUndo, PutsBackAttributesAndTimesAndRemovesTheFoldersItMade) {
  TempDir root;
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  write_text(root / "in" / "a.txt", "a");
  write_text(root / "in" / "b.jpg", "b");
  const auto then = utc(2024, 1, 2, 3, 4, 5);
  // A fixed time in the past can't be confused with the time the test runs, so finding it again
  // after the undo proves it was restored.
  parvex_test::set_modified_time(root / "in" / "a.txt", then);
  std::vector<FileRef> files = {ref(root, "in/a.txt"), ref(root, "in/b.jpg")};
  // The attributes change at the original path and the files move afterwards, so the undo has to
  // work through a file's changes in reverse.
  std::vector<FileOp> ops = {
      ModifyAttributes{std::nullopt, "2026-12-06 10:00:00", true, std::nullopt},
      ClassifyMove{"type", (root / "out" / "new" / "sorted").string()}};
  undo::UndoState undo;
  ASSERT_TRUE(execute_file_ops(files, ops, undo));
  ASSERT_TRUE(fs::exists(root / "out" / "new" / "sorted" / "documents" / "a.txt"));
  auto summaries = undo::list_undo(undo);
  // The whole run makes one undo record, and it counts files rather than steps: two, although each
  // file went through two operations.
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].file_count, 2u);
  EXPECT_EQ(summaries[0].source, "page");

  // A file the user put into one of the new folders keeps that folder.
  write_text(root / "out" / "new" / "sorted" / "images" / "mine.jpg", "mine");
  auto details = undo::undo_details(undo, summaries[0].id);
  ASSERT_TRUE(details);
  std::vector<undo::StepAction> actions;
  for (const undo::UndoStep& step : details->steps)
    actions.push_back(step.action);
  using A = undo::StepAction;
  // The moves are reversed first, then the attributes, and the folders come last because they
  // can't be empty before the files have left. The four folders are the two type folders, "sorted"
  // and "new"; "out" existed before the run and isn't listed.
  EXPECT_EQ(actions,
            (std::vector<A>{A::MoveBack, A::MoveBack, A::RestoreAttributes, A::RestoreAttributes,
                            A::RemoveFolder, A::RemoveFolder, A::RemoveFolder, A::RemoveFolder}));
  // Folders are removed from the inside out, so the outermost one made by the run is the last
  // step.
  EXPECT_EQ(details->steps.back().path, (root / "out" / "new").string());

  auto undone = undo::undo_operation(undo, summaries[0].id);
  // A folder kept because of a foreign file doesn't make the undo fail.
  ASSERT_TRUE(undone) << undone.error().display();
  // "documents" was empty and is gone, while "images" and the two folders above it stay because
  // mine.jpg is inside.
  EXPECT_EQ(tree(root.path()), (std::vector<std::pair<std::string, std::string>>{
                                   {"in", "<dir>"},
                                   {"in/a.txt", "a"},
                                   {"in/b.jpg", "b"},
                                   {"out", "<dir>"},
                                   {"out/new", "<dir>"},
                                   {"out/new/sorted", "<dir>"},
                                   {"out/new/sorted/images", "<dir>"},
                                   {"out/new/sorted/images/mine.jpg", "mine"},
                               }));
  EXPECT_EQ(modified_time(root / "in" / "a.txt"), then);
  auto attributes = platform::read_attributes(root / "in" / "a.txt");
  ASSERT_TRUE(attributes);
  EXPECT_FALSE(attributes->read_only);
}

TEST(FileRunUndo, SaysWhichFilesCouldNotComeBackAndWhy) {
  TempDir root;
  fs::create_directories(root / "in");
  // Each file contains its own name, so its content still identifies it after it has been moved.
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    write_text(root / "in" / name, name);
  std::vector<FileRef> files = {ref(root, "in/a.txt"), ref(root, "in/b.txt"),
                                ref(root, "in/c.txt")};
  undo::UndoState undo;
  ASSERT_TRUE(
      execute_file_ops(files, std::vector<FileOp>{ClassifyMove{"type", root.text("out")}}, undo));
  const fs::path documents = root / "out" / "documents";
  fs::remove(documents / "a.txt");                  // the user deleted it
  write_text(root / "in" / "b.txt", "a newcomer");  // and made a new b.txt
  auto undone = undo::undo_operation(undo, undo::list_undo(undo)[0].id);
  ASSERT_FALSE(undone);
  // The message gives the number of failures, then each file's place after the run with its own
  // reason. c.txt isn't mentioned because it came back.
  EXPECT_EQ(undone.error().display(), "2 个文件未能恢复: " + (documents / "a.txt").string() +
                                          " (文件已不在); " + (documents / "b.txt").string() +
                                          " (原位置已有文件)");
  // The newcomer isn't overwritten, and the moved file stays where the run had put it, so neither
  // content is lost.
  EXPECT_EQ(parvex_test::read_text(root / "in" / "b.txt"), "a newcomer");
  EXPECT_EQ(parvex_test::read_text(documents / "b.txt"), "b.txt");
  EXPECT_EQ(parvex_test::read_text(root / "in" / "c.txt"), "c.txt");
  // The record is used up even by an undo that succeeded in part, so it can't be run a second
  // time.
  EXPECT_TRUE(undo::list_undo(undo).empty());
}

}  // namespace
}  // namespace parvex_lib::fileops
