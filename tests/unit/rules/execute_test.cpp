// execute_rename on real files: the order of the moves, the refusals of an
// unclean preview, moving back after a failed move, and the undo record.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "rules/rules.hpp"
#include "support/undo_record.hpp"
#include "undo/undo.hpp"
#include "unit/rules/rules_test_support.hpp"

namespace parvex_lib::rules {
namespace {

namespace fs = std::filesystem;
using parvex_test::TempDir;
using testing::chain_of;
using testing::snapshot;
using Files = std::map<std::string, std::string>;

const char* const kNumbered =
    R"([{"type":"number","start":1,"step":1,"digits":2,"prefix":"_","suffix":""}])";

std::vector<FileRef> refs(const TempDir& dir, std::initializer_list<const char*> names) {
  std::vector<FileRef> files;
  for (const char* name : names)
    files.push_back({dir.text(name), name});
  return files;
}

std::string system_text(std::errc code) {
#ifdef _WIN32
  // The system's own numbers for the same failures.
  const int windows = code == std::errc::no_such_file_or_directory ? 2    // file not found
                      : code == std::errc::file_exists             ? 183  // already exists
                                                                   : 206;             // name too long
  return platform::io_error_from(std::error_code(windows, std::system_category())).display();
#else
  return platform::io_error_from_errno(static_cast<int>(code)).display();
#endif
}

TEST(ExecuteRename, ExchangesNamesWithinTheBatchAndRecordsEveryMove) {
  TempDir dir;
  testing::create_files(dir, {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
  undo::UndoState undo;
  auto moves =
      execute_rename(refs(dir, {"a.txt", "b.txt", "c.txt"}), chain_of(testing::kSwapAB), undo);
  ASSERT_TRUE(moves) << moves.error().display();
  EXPECT_EQ(snapshot(dir.path()), (Files{{"a.txt", "B"}, {"b.txt", "A"}, {"c.txt", "C"}}));

  ASSERT_EQ(moves->size(), 3u);
  EXPECT_EQ((*moves)[0].original_path, dir.text("a.txt"));
  EXPECT_EQ((*moves)[0].new_path, dir.text("b.txt"));
  EXPECT_EQ((*moves)[1].new_path, dir.text("a.txt"));
  EXPECT_EQ((*moves)[2].original_path, (*moves)[2].new_path);
  json::Writer result;
  write_moves(result, *moves);
  auto q = [&](const char* name) {
    return "\"" + parvex_test::json_escaped(dir.text(name)) + "\"";
  };
  EXPECT_EQ(result.text(), "[[" + q("a.txt") + "," + q("b.txt") + "],[" + q("b.txt") + "," +
                               q("a.txt") + "],[" + q("c.txt") + "," + q("c.txt") + "]]");

  auto entry = [&](const char* from, const char* to) {
    return dir.text(from) + " → " + dir.text(to);
  };
  EXPECT_EQ(parvex_test::last_undo_record(undo), "rename " + entry("a.txt", "b.txt") + " | " +
                                                     entry("b.txt", "a.txt") + " | " +
                                                     entry("c.txt", "c.txt"));
  auto summaries = undo::list_undo(undo);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].file_count, 3u);
  EXPECT_EQ(summaries[0].description, "重命名 3 个文件");

  // The record takes the whole batch back.
  ASSERT_TRUE(undo::undo_operation(undo, summaries[0].id));
  EXPECT_EQ(snapshot(dir.path()), (Files{{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}}));
}

TEST(ExecuteRename, RenamesInBatchOrderWithTheCheckedNames) {
  TempDir dir;
  testing::create_files(dir, {{"x.JPG", "1"}, {"photo.JPG", "2"}, {"y.JPG", "3"}});
  undo::UndoState undo;
  auto numbered = execute_rename(refs(dir, {"y.JPG", "x.JPG"}),
                                 chain_of(R"([{"type":"number","start":1,"step":1,"digits":2,
                                              "prefix":"_","suffix":""},
                                             {"type":"ext_case","mode":"lower"}])"),
                                 undo);
  ASSERT_TRUE(numbered) << numbered.error().display();
  // Only the letter case of the extension changes.
  auto lowered = execute_rename(refs(dir, {"photo.JPG"}),
                                chain_of(R"([{"type":"ext_case","mode":"lower"}])"), undo);
  ASSERT_TRUE(lowered) << lowered.error().display();
  EXPECT_EQ(snapshot(dir.path()),
            (Files{{"y_01.jpg", "3"}, {"x_02.jpg", "1"}, {"photo.jpg", "2"}}));
  EXPECT_EQ(undo::list_undo(undo).size(), 2u);
}

TEST(ExecuteRename, AnEmptyBatchStillLeavesARecord) {
  undo::UndoState undo;
  auto moves = execute_rename({}, chain_of(kNumbered), undo);
  ASSERT_TRUE(moves);
  EXPECT_TRUE(moves->empty());
  EXPECT_EQ(parvex_test::last_undo_record(undo), "rename");
  EXPECT_EQ(undo::list_undo(undo)[0].file_count, 0u);
}

TEST(ExecuteRename, RefusesAnUncleanPreviewWithoutTouchingAnything) {
  TempDir dir;
  const Files before = {{"a.txt", "A"}, {"b.txt", "B"}, {"taken.txt", "T"}};
  testing::create_files(dir, before);
  struct Case {
    std::vector<FileRef> files;
    const char* chain;
    const char* display;
  };
  const Case cases[] = {
      {refs(dir, {"a.txt", "b.txt"}), R"([{"type":"date","format":"same"}])",
       "规则错误: 发现 2 个命名冲突，请先在预览中解决"},
      {refs(dir, {"a.txt", "b.txt"}), R"([{"type":"date","format":"a:b"}])",
       "规则错误: 发现 2 个错误: a:b.txt: 目标名包含非法字符; a:b.txt: 目标名包含非法字符"},
      {refs(dir, {"a.txt", "b.txt"}), R"([{"type":"regex","pattern":"b","capture_group":0}])",
       "规则错误: 发现 1 个错误: a.txt: 正则未匹配"},
      // A file outside the batch is never replaced.
      {refs(dir, {"a.txt"}), R"([{"type":"date","format":"taken"}])",
       "规则错误: 发现 1 个错误: a.txt: 目标文件已存在"},
  };
  for (const Case& c : cases) {
    undo::UndoState undo;
    auto moves = execute_rename(c.files, chain_of(c.chain), undo);
    ASSERT_FALSE(moves) << c.chain;
    EXPECT_EQ(moves.error().kind(), ErrorKind::Rule);
    EXPECT_EQ(moves.error().display(), c.display);
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_TRUE(undo::list_undo(undo).empty());
  }
}

TEST(ExecuteRename, AFailedMoveMovesEveryFileBack) {
  TempDir dir;
  struct Case {
    Files files;
    std::vector<const char*> batch;
    const char* chain;
    std::string error;  // after the folder's path, then the system's text
    std::errc reason;
  };
  const Case cases[] = {
      // The preview does not look for the files themselves.
      {{{"a.txt", "A"}, {"c.txt", "C"}},
       {"a.txt", "missing.txt", "c.txt"},
       kNumbered,
       "临时重命名失败 {dir}missing.txt",
       std::errc::no_such_file_or_directory},
      // The same file twice: the second entry finds it gone.
      {{{"a.txt", "A"}},
       {"a.txt", "a.txt"},
       kNumbered,
       "临时重命名失败 {dir}a.txt",
       std::errc::no_such_file_or_directory},
      // A file that keeps its name is still looked for.
      {{{"a.txt", "A"}},
       {"a.txt", "missing.txt"},
       "[]",
       "临时重命名失败 {dir}missing.txt",
       std::errc::no_such_file_or_directory},
      // Names exchanged go through temporary names; one left by an earlier
      // run is not replaced, and the file that had moved already goes back.
      {{{"xa.txt", "XA"}, {"a.txt", "A"}, {"b.txt", "B"}, {"__parvex_tmp_2__b.txt", "OLD"}},
       {"xa.txt", "a.txt", "b.txt"},
       testing::kSwapAB,
       "临时重命名失败 {dir}b.txt",
       std::errc::file_exists},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.path());
    fs::create_directory(dir.path());
    testing::create_files(dir, c.files);
    std::vector<FileRef> files;
    for (const char* name : c.batch)
      files.push_back({dir.text(name), name});
    undo::UndoState undo;
    auto moves = execute_rename(files, chain_of(c.chain), undo);
    ASSERT_FALSE(moves);
    EXPECT_EQ(moves.error().kind(), ErrorKind::FileOp);
    std::string error = c.error;
    if (auto at = error.find("{dir}"); at != std::string::npos)
      error.replace(at, 5, dir.text(""));
    EXPECT_EQ(moves.error().text(), error + ": " + system_text(c.reason));
    EXPECT_EQ(snapshot(dir.path()), c.files);
    EXPECT_TRUE(undo::list_undo(undo).empty());
  }
}

// A file goes straight to its new name once the file holding that name has
// left it; only names exchanged in a ring go through temporary names, so a
// temporary name that is taken stops only those.
TEST(ExecuteRename, MovesStraightUnlessNamesAreExchanged) {
  TempDir dir;
  const Files left_over = {{"__parvex_tmp_0__k.txt", "old"}, {"__parvex_tmp_1__kk.txt", "old"}};
  Files before = {{"k.txt", "K"}, {"kk.txt", "KK"}, {"a.txt", "A"}, {"b.txt", "B"}};
  before.insert(left_over.begin(), left_over.end());
  testing::create_files(dir, before);
  undo::UndoState undo;
  // k → kk while kk → kkkk: kk must leave first. a ↔ b: a ring.
  const char* chain =
      R"([{"type":"replace","find":"k","replace":"kk","use_regex":false,"ignore_case":false},
                          {"type":"replace","find":"a","replace":"q","use_regex":false,"ignore_case":false},
                          {"type":"replace","find":"b","replace":"a","use_regex":false,"ignore_case":false},
                          {"type":"replace","find":"q","replace":"b","use_regex":false,"ignore_case":false}])";
  auto moves =
      execute_rename(refs(dir, {"k.txt", "kk.txt", "a.txt", "b.txt"}), chain_of(chain), undo);
  ASSERT_TRUE(moves) << moves.error().display();
  Files after = {{"kk.txt", "K"}, {"kkkk.txt", "KK"}, {"b.txt", "A"}, {"a.txt", "B"}};
  after.insert(left_over.begin(), left_over.end());
  EXPECT_EQ(snapshot(dir.path()), after);
  auto summaries = undo::list_undo(undo);
  ASSERT_EQ(summaries.size(), 1u);
  ASSERT_TRUE(undo::undo_operation(undo, summaries[0].id));
  EXPECT_EQ(snapshot(dir.path()), before);
}

#ifndef _WIN32
// Linux file systems limit a name to 255 bytes; Windows counts 255 UTF-16
// units, which these names do not reach.
TEST(ExecuteRename, AFailedSecondPhaseMovesEveryFileBack) {
  TempDir dir;
  const Files before = {{"a.txt", "A"}, {"long.txt", "L"}, {"z.txt", "Z"}};
  testing::create_files(dir, before);
  // 90 Chinese characters: few enough code points for the path check, too
  // many bytes (270) for the file system's name limit.
  std::string long_stem;
  for (int i = 0; i < 90; ++i)
    long_stem += "长";
  std::string chain = R"([{"type":"replace","find":"long","replace":")" + long_stem +
                      R"(","use_regex":false,"ignore_case":false},
                         {"type":"insert","text":"new_","position":0}])";
  undo::UndoState undo;
  auto moves = execute_rename(refs(dir, {"a.txt", "long.txt", "z.txt"}), chain_of(chain), undo);
  ASSERT_FALSE(moves);
  EXPECT_EQ(moves.error().kind(), ErrorKind::FileOp);
  EXPECT_EQ(moves.error().text(), "最终重命名失败 new_" + long_stem +
                                      ".txt: " + system_text(std::errc::filename_too_long));
  // a.txt had its new name already; it is back, and nothing is left under
  // a temporary name.
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_TRUE(undo::list_undo(undo).empty());
}

#endif

TEST(ExecuteRename, EveryFileStaysInItsOwnFolder) {
  TempDir dir;
  for (const char* name : {"x/a.txt", "y/a.txt", "x/b.txt", "x/c.txt"})
    parvex_test::write_text(dir / name, name);
  std::vector<FileRef> files = {{dir.text("x/a.txt"), "a.txt"},
                                {dir.text("y/a.txt"), "a.txt"},
                                {dir.text("x") + "//b.txt", "b.txt"},
                                {dir.text("x/c.txt"), "c.txt"}};
  undo::UndoState undo;
  auto moves = execute_rename(files, chain_of(kNumbered), undo);
  ASSERT_TRUE(moves) << moves.error().display();
  ASSERT_EQ(moves->size(), 4u);
  EXPECT_EQ((*moves)[0].new_path, dir.text("x/a_01.txt"));
  EXPECT_EQ((*moves)[1].new_path, dir.text("y/a_02.txt"));
  EXPECT_EQ((*moves)[2].original_path, dir.text("x") + "//b.txt");
  EXPECT_EQ((*moves)[2].new_path, dir.text("x/b_03.txt"));
  EXPECT_EQ((*moves)[3].new_path, dir.text("x/c_04.txt"));
  EXPECT_EQ(snapshot(dir / "x"),
            (Files{{"a_01.txt", "x/a.txt"}, {"b_03.txt", "x/b.txt"}, {"c_04.txt", "x/c.txt"}}));
  EXPECT_EQ(snapshot(dir / "y"), (Files{{"a_02.txt", "y/a.txt"}}));
}

}  // namespace
}  // namespace parvex_lib::rules
