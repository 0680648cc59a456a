// Sorting into date folders: by the date taken with its fallback to the
// last change, the folder names a date format gives (nested with "/"), the
// formats refused because they would leave the destination, the preview of
// the same targets with its notes, and the undo that takes the nested
// folders away again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileops/fileops.hpp"
#include "json/json.hpp"
#include "undo/undo.hpp"
#include "unit/fileops/fileops_fixture.hpp"
#include "unit/metadata/dates_fixture.hpp"

namespace parvex_lib::fileops {
namespace {

namespace fs = std::filesystem;
using parvex_test::copy_dated_file;
using parvex_test::ref;
using parvex_test::TempDir;

// The parts in brackets are replaced by pieces of the date and the rest is kept, so 15 March 2024
// gives "2024/03", a month folder inside a year folder.
constexpr const char* kYearMonth = "[year]/[month]";

// Calls the move step directly, without an undo record. A file that fails shows in its result and
// does not trip the check on the run.
std::vector<FileOpResult> sort(const ClassifyMove& op, const std::vector<FileRef>& files) {
  std::vector<FileOpResult> results;
  auto done = run_classify_move(op, files, results);
  EXPECT_TRUE(done) << (done ? "" : done.error().display());
  return results;
}

// The dated files copied into `in`, as file references.
std::vector<FileRef> dated_refs(const TempDir& in, std::initializer_list<const char*> names) {
  std::vector<FileRef> files;
  for (const char* name : names) {
    copy_dated_file(name, in.path());
    files.push_back(ref(in, name));
  }
  return files;
}

TEST(DateFolders, ByTakenSortsEachPhotoAndMovieIntoTheFoldersOfItsDate) {
  // Eight hours ahead of UTC, for the file without a date taken: its last
  // change, 2019-06-30 23:00 UTC, is 2019-07-01 on the local clock.
  parvex_test::TimeZoneGuard zone("XST-8");
  TempDir in;
  // The order matters: the folder lists below are matched to these files by index.
  auto files = dated_refs(
      in, {"taken.jpg", "created_only.jpg", "taken.heic", "movie.mp4", "taken.tif", "no_date.jpg"});
  // Has to come after the copy, since the file must exist before its time can be set.
  parvex_test::set_modified_time(in / "no_date.jpg", parvex_test::utc(2019, 6, 30, 23, 0, 0));
  // Each format is paired with the folders it should give. With the month format no_date.jpg goes
  // to 2019/07, where its UTC date would have given 2019/06.
  const std::pair<std::optional<std::string>, std::vector<fs::path>> cases[] = {
      {kYearMonth, {"2024/03", "2023/11", "2023/07", "2022/12", "2020/02", "2019/07"}},
      // The default is a single folder of the day.
      {std::nullopt,
       {"2024-03-15", "2023-11-02", "2023-07-01", "2022-12-24", "2020-02-29", "2019-07-01"}},
  };
  for (const auto& [format, folders] : cases) {
    // A new destination for each format keeps one round's folders and file names from affecting
    // the next.
    TempDir sorted;
    auto results = sort(ClassifyMove{"taken", sorted.path().string(), format}, files);
    ASSERT_EQ(results.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Nested folders are joined with the system's own separator.
      fs::path expected = (sorted.path() / folders[i] / files[i].display_name).make_preferred();
      EXPECT_EQ(results[i].new_path, expected.string()) << files[i].display_name;
      EXPECT_TRUE(fs::exists(expected)) << expected;
    }
    // Put them back for the next format.
    for (std::size_t i = 0; i < files.size(); ++i)
      fs::rename(*results[i].new_path, files[i].path);
  }
}

TEST(DateFolders, ByDateTheFormatWritesTheUtcDateOfTheLastChange) {
  parvex_test::TimeZoneGuard zone("XST-8");
  TempDir in, out;
  parvex_test::write_text(in / "late.txt", "x");
  parvex_test::set_modified_time(in / "late.txt", parvex_test::utc(2025, 2, 28, 16, 30));
  // Unlike the fallback of "taken", sorting by "date" stays on UTC: 16:30 on 28 February is
  // already 1 March in this zone, yet the folder is Feb/28. The short form of the month gives its
  // abbreviated English name.
  auto results = sort(ClassifyMove{"date", out.path().string(), "[year]/[month repr:short]/[day]"},
                      {ref(in, "late.txt")});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].new_path, (out / "2025" / "Feb" / "28" / "late.txt").string());
}

TEST(DateFolders, AFormatThatWouldLeaveTheDestinationFailsThatFileAndTouchesNothing) {
  TempDir in, root;
  auto files = dated_refs(in, {"taken.jpg"});
  fs::path destination = root / "sorted";
  // Made beforehand so that the check at the end can ask whether it is still empty; fs::is_empty
  // throws for a path that does not exist.
  fs::create_directories(destination);
  // The second text is the folder name after the date is filled in, as the message quotes it. The
  // name is judged at that point, not the format. Empty parts, "." and ".." are refused, as are a
  // leading slash, a drive prefix, a backslash and a dot or space at the end, which Windows would
  // drop. In the format a doubled backslash stands for a single one.
  const std::pair<const char*, const char*> cases[] = {
      {"..", ".."},
      {"[year]/../../x", "2024/../../x"},
      {"/[year]", "/2024"},
      {"[year]//[month]", "2024//03"},
      {"[year]/", "2024/"},
      {"[year]/.", "2024/."},
      {"[year].", "2024."},
      {"[year] ", "2024 "},
      {"C:[year]", "C:2024"},
      {"[year]\\\\..", "2024\\.."},
      {"", ""},
  };
  for (auto [format, folder] : cases) {
    // A refused name is an error of the file and not of the run, so sort still sees the run
    // succeed.
    auto results = sort(ClassifyMove{"taken", destination.string(), format}, files);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].new_path, std::nullopt) << format;
    EXPECT_EQ(results[0].error, std::string("日期格式给出的文件夹名无效: \"") + folder + "\"")
        << format;
    // The preview has to give the same message, so the problem can be seen before a run is
    // started.
    auto previews = preview_file_ops(
        files, std::vector<FileOp>{ClassifyMove{"taken", destination.string(), format}});
    ASSERT_TRUE(previews);
    EXPECT_EQ((*previews)[0].error, results[0].error) << format;
  }
  EXPECT_TRUE(fs::exists(in / "taken.jpg"));
  EXPECT_TRUE(fs::is_empty(destination));
  // "[year]/../../x" under "sorted" would lead to a folder "x" beside it, so the parent folder is
  // checked as well.
  EXPECT_EQ(parvex_test::names_in(root.path()), std::set<std::string>{"sorted"});
}

TEST(DateFolders, ThePreviewShowsTheRunsTargetsAndNotesTheFallback) {
  TempDir in, out;
  auto files = dated_refs(in, {"taken.jpg", "no_date.jpg"});
  // The same steps serve the preview and the run, which lets the new paths be compared one by one
  // at the end.
  std::vector<FileOp> ops = {ClassifyMove{"taken", out.path().string(), kYearMonth}};
  auto previews = preview_file_ops(files, ops);
  ASSERT_TRUE(previews);
  ASSERT_EQ(previews->size(), 2u);
  EXPECT_TRUE((*previews)[0].notes.empty());
  EXPECT_EQ((*previews)[1].notes, std::vector<std::string_view>{kNoDateTaken});
  // Checked before the run starts: the preview works out the targets without making any folder.
  EXPECT_TRUE(fs::is_empty(out.path()));

  json::Writer w;
  write_file_op_preview(w, (*previews)[1]);
  auto doc = json::parse(w.text());
  ASSERT_TRUE(doc) << w.text();
  // The notes are expected as the last member of the object, which is why back() finds them.
  EXPECT_EQ(doc->as_object().back().key, "notes");
  EXPECT_EQ(json::to_compact(doc->as_object().back().value), R"(["no_date_taken"])");

  undo::UndoState undo;
  auto results = execute_file_ops(files, ops, undo);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ((*results)[i].new_path, (*previews)[i].new_path) << files[i].display_name;
}

TEST(DateFolders, UndoTakesTheNestedFoldersAwayDeepestFirst) {
  TempDir in, out;
  auto files = dated_refs(in, {"taken.jpg", "created_only.jpg", "movie.mp4"});
  fs::create_directories(out / "sorted" / "2023");  // there before the run: it stays
  std::vector<FileOp> ops = {
      ClassifyMove{"taken", (out / "sorted").string(), "[year]/[month]/[day]"}};
  undo::UndoState undo;
  // The three files go to 2024/03/15, 2023/11/02 and 2022/12/24, so the run makes complete chains
  // of folders and also adds to the year folder that was already there.
  auto results = execute_file_ops(files, ops, undo);
  ASSERT_TRUE(results);
  EXPECT_TRUE(fs::exists(out / "sorted" / "2024" / "03" / "15" / "taken.jpg"));
  EXPECT_TRUE(fs::exists(out / "sorted" / "2023" / "11" / "02" / "created_only.jpg"));
  auto undone = undo::undo_operation(undo, undo::list_undo(undo).at(0).id);
  ASSERT_TRUE(undone) << undone.error().display();
  for (const FileRef& file : files)
    EXPECT_TRUE(fs::exists(file.path)) << file.path;
  // A folder can be removed only when it is empty, so the day has to go before its month and the
  // month before its year. The years 2024 and 2022 disappear, while 2023 stays but loses the month
  // and day folders added by the run.
  EXPECT_EQ(parvex_test::names_in(out / "sorted"), std::set<std::string>{"2023"});
  EXPECT_TRUE(fs::is_empty(out / "sorted" / "2023"));
}

TEST(DateFolders, TheFormatIsReadAsAStringOrNull) {
  // An empty message means that the step decodes. A missing format and a null one are both
  // accepted, a number is refused, and a repeated field is an error even though both values are
  // strings.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"classify_move","by":"taken","destination":"/d"})", ""},
      {R"({"type":"classify_move","by":"taken","destination":"/d","format":null})", ""},
      {R"({"type":"classify_move","by":"taken","destination":"/d","format":"[year]"})", ""},
      {R"({"type":"classify_move","by":"taken","destination":"/d","format":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"classify_move","by":"date","destination":"/d","format":"a","format":"b"})",
       "duplicate field `format`"},
  };
  for (auto [text, message] : cases) {
    auto doc = json::parse(text);
    ASSERT_TRUE(doc) << text;
    auto op = decode_file_op(*doc);
    EXPECT_EQ(op ? "" : op.error().message, message) << text;
  }
  auto doc =
      json::parse(R"({"type":"classify_move","by":"taken","destination":"/d","format":"[year]"})");
  // The table checks just that the text is accepted; this reads the value back. std::get throws if
  // the decoded step is of another type.
  EXPECT_EQ(std::get<ClassifyMove>(*decode_file_op(*doc)).format, "[year]");
}

}  // namespace
}  // namespace parvex_lib::fileops
