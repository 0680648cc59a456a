// build_rename_preview: conflicts among new names, the checks of each name
// in their order, the folder join, and the record's JSON.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rules/rules.hpp"
#include "unit/rules/rules_test_support.hpp"

namespace parvex_lib::rules {
namespace {

namespace fs = std::filesystem;
using testing::chain_of;

// Every stem becomes "x": a Date rule whose description is plain text.
const char* const kAllToX = R"([{"type":"date","format":"x"}])";

RenamePreview preview(const std::vector<FileRef>& files, std::string_view chain) {
  return build_rename_preview(files, chain_of(chain));
}

std::vector<bool> conflict_flags(const RenamePreview& p) {
  std::vector<bool> flags;
  for (const auto& item : p.items)
    flags.push_back(item.conflict);
  return flags;
}

TEST(RenamePreview, AnEmptyBatchIsEmpty) {
  RenamePreview p = preview({}, kAllToX);
  EXPECT_TRUE(p.items.empty());
  EXPECT_EQ(p.conflicts, 0u);
  EXPECT_TRUE(p.errors.empty());
  EXPECT_EQ(rename_preview_json(p), R"({"items":[],"conflicts":0,"errors":[]})");
}

TEST(RenamePreview, CountsEveryNameThatTwoUsableItemsShare) {
  struct Case {
    std::vector<FileRef> files;
    const char* chain;
    std::vector<bool> flags;
    std::uint64_t conflicts;
  };
  const Case cases[] = {
      // Every item of a clash is marked, the first to take the name too,
      // and the count is the number of items marked.
      {{{"/d/a.txt", "a.txt"}, {"/d/b.txt", "b.txt"}, {"/d/c.txt", "c.txt"}},
       kAllToX,
       {true, true, true},
       3},
      {{{"/d/a.txt", "a.txt"}, {"/d/b.txt", "b.txt"}, {"/d/a.txt", "a.txt"}, {"/d/c.txt", "c.txt"}},
       "[]",
       {true, false, true, false},
       2},
      // Names are compared byte for byte.
      {{{"/d/Photo.jpg", "Photo.jpg"}, {"/d/photo.jpg", "photo.jpg"}}, "[]", {false, false}, 0},
      // The folder does not matter, only the name.
      {{{"/x/a.txt", "a.txt"}, {"/y/a.txt", "a.txt"}}, "[]", {true, true}, 2},
      // A Number rule makes equal stems distinct.
      {{{"/d/a.txt", "a.txt"}, {"/d/b.txt", "b.txt"}},
       R"([{"type":"date","format":"x"},
           {"type":"number","start":1,"step":1,"digits":1,"prefix":"","suffix":""}])",
       {false, false},
       0},
  };
  for (const Case& c : cases) {
    RenamePreview p = preview(c.files, c.chain);
    EXPECT_EQ(conflict_flags(p), c.flags) << c.chain;
    EXPECT_EQ(p.conflicts, c.conflicts) << c.chain;
    EXPECT_TRUE(p.errors.empty());
  }
}

TEST(RenamePreview, AFailingChainKeepsTheDisplayNameAndTheBatchPosition) {
  const char* const kChain =
      R"([{"type":"regex","pattern":"([a-z])\\d","capture_group":1},
          {"type":"number","start":0,"step":1,"digits":1,"prefix":"","suffix":""}])";
  RenamePreview p =
      preview({{"/d/a1.txt", "a1.txt"}, {"/d/b.txt", "b.txt"}, {"/d/c3.txt", "c3.txt"}}, kChain);
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_EQ(p.items[0].new_name, "a0.txt");
  EXPECT_EQ(p.items[1].new_name, "b.txt");
  EXPECT_EQ(p.items[1].error, "正则未匹配");
  EXPECT_FALSE(p.items[1].conflict);
  // The failed file still counts as position 1.
  EXPECT_EQ(p.items[2].new_name, "c2.txt");
  EXPECT_EQ(p.errors, std::vector<std::string>{"b.txt: 正则未匹配"});
}

TEST(RenamePreview, NumbersPerFolderWhenTheFirstNumberRuleAsksForIt) {
  // Two folders interleaved in the batch: with per_folder each folder counts
  // from the start on its own, in batch order; without it (or with it only
  // on a later Number rule) the batch position counts.
  const std::vector<FileRef> files = {{"/x/a.txt", "a.txt"},
                                      {"/y/b.txt", "b.txt"},
                                      {"/x/c.txt", "c.txt"},
                                      {"/y/d.txt", "d.txt"},
                                      {"/x/e.txt", "e.txt"}};
  const std::string number =
      R"({"type":"number","start":1,"step":2,"digits":2,"prefix":"_","suffix":"")";
  struct Case {
    std::string chain;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"[" + number + R"(,"per_folder":true}])",
       {"a_01.txt", "b_01.txt", "c_03.txt", "d_03.txt", "e_05.txt"}},
      {"[" + number + R"(,"per_folder":false}])",
       {"a_01.txt", "b_03.txt", "c_05.txt", "d_07.txt", "e_09.txt"}},
      // Absent: chains stored before the option existed count the batch.
      {"[" + number + "}]", {"a_01.txt", "b_03.txt", "c_05.txt", "d_07.txt", "e_09.txt"}},
      // Only the first Number rule decides, as it does for start and step.
      {"[" + number + "}," + number + R"(,"per_folder":true}])",
       {"a_01_01.txt", "b_03_03.txt", "c_05_05.txt", "d_07_07.txt", "e_09_09.txt"}},
  };
  for (const Case& c : cases) {
    RenamePreview p = preview(files, c.chain);
    std::vector<std::string> names;
    for (const auto& item : p.items)
      names.push_back(item.new_name);
    EXPECT_EQ(names, c.names) << c.chain;
  }
}

TEST(RenamePreview, RefusesNamesInTheOrderOfItsChecks) {
  const std::string long_folder = "/" + std::string(249, 'd');  // 250 code points
  const std::string chinese_folder = "/" + [] {
    std::string s;
    for (int i = 0; i < 249; ++i)
      s += "文";
    return s;
  }();
  struct Case {
    FileRef file;
    std::string chain;
    const char* new_name;
    std::optional<std::string> error;
    const char* line;
  };
  auto replace_with = [](std::string_view find, std::string_view with) {
    return std::string(R"([{"type":"replace","find":")") + std::string(find) + R"(","replace":")" +
           std::string(with) + R"(","use_regex":false,"ignore_case":false}])";
  };
  const Case cases[] = {
      {{"/d/axb.txt", "axb.txt"},
       replace_with("x", ":"),
       "a:b.txt",
       "文件名包含非法字符",
       "a:b.txt: 目标名包含非法字符"},
      {{"/d/a.txt", "a.txt"},
       replace_with("a", "\\\\"),
       "\\.txt",
       "文件名包含非法字符",
       "\\.txt: 目标名包含非法字符"},
      {{"/d/a.txt", "a.txt"},
       replace_with("a", "?*"),
       "?*.txt",
       "文件名包含非法字符",
       "?*.txt: 目标名包含非法字符"},
      // Illegal characters are looked for before control characters.
      {{"/d/a.txt", "a.txt"},
       replace_with("a", "|\\u0001"),
       "|\x01.txt",
       "文件名包含非法字符",
       "|\x01.txt: 目标名包含非法字符"},
      {{"/d/a.txt", "a.txt"},
       replace_with("a", "\\u0001"),
       "\x01.txt",
       "文件名无效",
       "a.txt: 目标名无效"},
      {{"/d/a.txt", "a.txt"},
       replace_with("a", "\\u001f"),
       "\x1f.txt",
       "文件名无效",
       "a.txt: 目标名无效"},
      {{"/d/README", "README"},
       R"([{"type":"regex","pattern":"","capture_group":0}])",
       "",
       "文件名无效",
       "README: 目标名无效"},
      {{"/d/x", "x"}, R"([{"type":"date","format":"."}])", ".", "文件名无效", "x: 目标名无效"},
      {{"/d/x", "x"}, R"([{"type":"date","format":".."}])", "..", "文件名无效", "x: 目标名无效"},
      // Names Windows refuses are refused on every system, since renamed
      // files so often go there: a trailing dot or blank, device names with
      // any extension.
      {{"/d/x", "x"}, R"([{"type":"date","format":"..."}])", "...", "文件名无效", "x: 目标名无效"},
      {{"/d/x.txt", "x.txt"},
       replace_with("x", "nul"),
       "nul.txt",
       "文件名无效",
       "x.txt: 目标名无效"},
      {{"/d/x", "x"}, replace_with("x", "Com1"), "Com1", "文件名无效", "x: 目标名无效"},
      {{"/d/x", "x"}, replace_with("x", "y "), "y ", "文件名无效", "x: 目标名无效"},
      {{"/d/x.txt", "x.txt"}, replace_with("x", "console"), "console.txt", std::nullopt, ""},
      {{"/d/a.txt", "a.txt"}, replace_with("a", "\\u007f"), "\x7f.txt", std::nullopt, ""},
      // 250 + 1 + 9 = 260 code points is allowed, 261 is not.
      {{long_folder + "/a.txt", "a.txt"},
       replace_with("a", "abcde"),
       "abcde.txt",
       std::nullopt,
       ""},
      {{long_folder + "/a.txt", "a.txt"},
       replace_with("a", "abcdef"),
       "abcdef.txt",
       "路径超长（>260字符）",
       "a.txt: 目标路径超长"},
      // Measured in characters, not in bytes.
      {{chinese_folder + "/a.txt", "a.txt"},
       replace_with("a", "一二三四五"),
       "一二三四五.txt",
       std::nullopt,
       ""},
      {{chinese_folder + "/a.txt", "a.txt"},
       replace_with("a", "一二三四五六"),
       "一二三四五六.txt",
       "路径超长（>260字符）",
       "a.txt: 目标路径超长"},
      // Control characters are looked for before the length.
      {{long_folder + "/a.txt", "a.txt"},
       replace_with("a", "abcde\\n"),
       "abcde\n.txt",
       "文件名无效",
       "a.txt: 目标名无效"},
  };
  for (const Case& c : cases) {
    RenamePreview p = preview({c.file}, c.chain);
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].new_name, c.new_name) << c.chain;
    EXPECT_EQ(p.items[0].error, c.error) << c.chain;
    EXPECT_FALSE(p.items[0].conflict);
    std::vector<std::string> lines;
    if (c.error)
      lines.push_back(c.line);
    EXPECT_EQ(p.errors, lines) << c.chain;
  }
}

TEST(WindowsNames, ReservedNamesAreRefused) {
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {
      {"nul", true},       {"NUL.txt", true},   {"Con", true},       {"com1.tar.gz", true},
      {"LPT9", true},      {"aux.", true},      {"name.", true},     {"name ", true},
      {"com0", false},     {"console", false},  {"nul-file", false}, {"a.nul", false},
      {"报告.txt", false}, {".profile", false}, {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_windows_reserved_name(c.name), c.reserved) << c.name;
}

TEST(RenamePreview, ItemsWithErrorsTakeNoPartInConflicts) {
  const char* const kColon = R"([{"type":"date","format":"a:b"}])";
  RenamePreview p = preview({{"/d/1.txt", "1.txt"}, {"/d/2.txt", "2.txt"}}, kColon);
  EXPECT_EQ(p.conflicts, 0u);
  EXPECT_EQ(conflict_flags(p), (std::vector<bool>{false, false}));
  EXPECT_EQ(p.errors, (std::vector<std::string>{"a:b.txt: 目标名包含非法字符",
                                                "a:b.txt: 目标名包含非法字符"}));
}

TEST(RenamePreview, RefusesATargetThatAnotherFileAlreadyHolds) {
  parvex_test::TempDir dir;
  testing::create_files(dir, {{"a.txt", "A"}, {"b.txt", "B"}, {"taken.txt", "T"}});
  fs::create_directory(dir / "folder.txt");
  if (!parvex_test::make_link(dir / "missing-target", dir / "dangling.txt"))
    GTEST_SKIP() << "no symbolic links on this system";
  auto to = [](std::string_view stem) {
    return std::string(R"([{"type":"date","format":")") + std::string(stem) + R"("}])";
  };
  struct Case {
    std::vector<FileRef> files;
    std::string chain;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {{{dir.text("a.txt"), "a.txt"}}, to("taken"), {"a.txt: 目标文件已存在"}},
      {{{dir.text("a.txt"), "a.txt"}}, to("folder"), {"a.txt: 目标文件已存在"}},
      // A link is a file of its own, even when what it points to is gone.
      {{{dir.text("a.txt"), "a.txt"}}, to("dangling"), {"a.txt: 目标文件已存在"}},
      {{{dir.text("a.txt"), "a.txt"}}, to("free"), {}},
      // A file keeps its own name.
      {{{dir.text("a.txt"), "a.txt"}}, "[]", {}},
      // Files of the batch leave their names before any file takes one.
      {{{dir.text("a.txt"), "a.txt"}, {dir.text("b.txt"), "b.txt"}}, testing::kSwapAB, {}},
      // A missing folder holds nothing.
      {{{dir.text("nowhere/a.txt"), "a.txt"}}, to("taken"), {}},
  };
  for (const Case& c : cases) {
    RenamePreview p = preview(c.files, c.chain);
    EXPECT_EQ(p.errors, c.errors) << c.chain;
    for (const auto& item : p.items) {
      if (item.error) {
        EXPECT_EQ(*item.error, "目标文件已存在");
      }
    }
  }
}

// A batch large enough to be checked by several workers: refusals come in
// the order of the files whichever worker found them, and conflicts are
// counted across the workers' shares.
TEST(RenamePreview, ALargeBatchReportsInFileOrderAcrossWorkers) {
  parvex_test::TempDir dir;
  testing::create_files(dir, {{"g_01000.txt", "T"}, {"g_02500.txt", "T"}, {"g_05999.txt", "T"}});
  std::vector<FileRef> files;
  for (int i = 0; i < 6000; ++i) {
    std::string name = i == 4000 ? "f_04000?.txt" : fmt::format("f_{:05}.txt", i);
    files.push_back({dir.text(name), name});
  }
  // Another folder's f_00010.txt takes the same new name as the first one.
  files[5500] = {dir.text("sub/f_00010.txt"), "f_00010.txt"};
  RenamePreview p = preview(
      files,
      R"([{"type":"replace","find":"^f_","replace":"g_","use_regex":true,"ignore_case":false}])");
  ASSERT_EQ(p.items.size(), files.size());
  EXPECT_EQ(p.errors, (std::vector<std::string>{
                          "f_01000.txt: 目标文件已存在", "f_02500.txt: 目标文件已存在",
                          "g_04000?.txt: 目标名包含非法字符", "f_05999.txt: 目标文件已存在"}));
  EXPECT_EQ(p.items[4321].new_name, "g_04321.txt");
  EXPECT_EQ(p.items[4321].path, files[4321].path);
  EXPECT_FALSE(p.items[4321].error);
  EXPECT_EQ(p.items[5999].error, "目标文件已存在");
  EXPECT_EQ(p.conflicts, 2u);
  EXPECT_TRUE(p.items[10].conflict);
  EXPECT_TRUE(p.items[5500].conflict);
  EXPECT_FALSE(p.items[11].conflict);
}

TEST(TargetPath, JoinsTheFolderOfThePathWithTheNewName) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/d/a.txt", "/d/new.txt"},
      {"/a.txt", "/new.txt"},
      {"a.txt", "new.txt"},
      {"sub/a.txt", "sub/new.txt"},
      {"/d//a.txt", "/d/new.txt"},
      {"/d/sub/", "/d/new.txt"},
      // No parent at all: the current folder.
      {"/", "./new.txt"},
      {"", "./new.txt"},
      {"/文件夹/照片.jpg", "/文件夹/new.txt"},
  };
  // Windows joins the new name with its own separator.
  auto joined = [](std::string expected) {
#ifdef _WIN32
    if (auto at = expected.rfind('/'); at != std::string::npos && at != 0)
      expected[at] = '\\';
#endif
    return expected;
  };
  for (const Case& c : cases)
    EXPECT_EQ(target_path(c.path, "new.txt"), joined(c.expected)) << c.path;
}

TEST(RenamePreview, WritesItsMembersInOrder) {
  RenamePreview p =
      preview({{"/d/a.txt", "a.txt"}, {"/d/b.txt", "b.txt"}, {"/d/c\"1.txt", "c\"1.txt"}},
              R"([{"type":"regex","pattern":"[ab]","capture_group":0},
                                {"type":"date","format":"x"}])");
  EXPECT_EQ(
      rename_preview_json(p),
      R"({"items":[)"
      R"({"original_name":"a.txt","new_name":"x.txt","path":"/d/a.txt","conflict":true,"error":null,)"
      R"("notes":[]},)"
      R"({"original_name":"b.txt","new_name":"x.txt","path":"/d/b.txt","conflict":true,"error":null,)"
      R"("notes":[]},)"
      R"({"original_name":"c\"1.txt","new_name":"c\"1.txt","path":"/d/c\"1.txt","conflict":false,)"
      R"("error":"正则未匹配","notes":[]}],"conflicts":2,"errors":["c\"1.txt: 正则未匹配"]})");
}

TEST(RenamePreview, ItsJsonReadsBackToTheSameTexts) {
  RenamePreview p = preview({{"/d/a\\b.txt", "a\\b.txt"}, {"/d/é\t.txt", "é\t.txt"}, {"/d/x", "x"}},
                            R"([{"type":"replace","find":"x","replace":"\u0001","use_regex":false,
                                 "ignore_case":false}])");
  auto doc = json::parse(rename_preview_json(p));
  ASSERT_TRUE(doc) << rename_preview_json(p);
  const json::Array& items = doc->find("items")->as_array();
  ASSERT_EQ(items.size(), 3u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].find("original_name")->as_string(), p.items[i].original_name);
    EXPECT_EQ(items[i].find("new_name")->as_string(), p.items[i].new_name);
    EXPECT_EQ(items[i].find("path")->as_string(), p.items[i].path);
  }
  EXPECT_EQ(items[2].find("new_name")->as_string(), "\x01");
  EXPECT_EQ(items[2].find("error")->as_string(), "文件名无效");
  // The backslash and the tab are refused too; every line reads back.
  ASSERT_EQ(doc->find("errors")->as_array().size(), 3u);
  EXPECT_EQ(doc->find("errors")->as_array()[1].as_string(), "é\t.txt: 目标名无效");
}

}  // namespace
}  // namespace parvex_lib::rules
