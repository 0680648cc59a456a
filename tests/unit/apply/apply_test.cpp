// Applying a recipe: its stored chains read into the runs' form, and the
// three runs on real files giving what the main view's commands give.

#include "apply/apply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image/codec.hpp"
#include "support/temp_dir.hpp"
#include "support/undo_record.hpp"
#include "unit/image/codec_fixtures.hpp"

namespace parvex_lib::apply {
namespace {

namespace fs = std::filesystem;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;
using Files = std::map<std::string, std::string>;

// Text that does not parse marks the test as failed but does not stop it. EXPECT is used because
// an ASSERT cannot leave a function that returns a value, so the caller gets a default Value and
// goes on.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Each argument is the text of a JSON array in the stored form, where a step keeps its settings
// under "params". The name set here is part of the messages PlanOf expects, so the two must change
// together.
recipes::Recipe recipe_of(std::string_view rules, std::string_view image_ops,
                          std::string_view file_ops) {
  recipes::Recipe r;
  r.id = "1";
  r.name = "照片";
  r.rules = parsed(rules).as_array();
  r.image_ops = parsed(image_ops).as_array();
  r.file_ops = parsed(file_ops).as_array();
  return r;
}

// The picture is 6 wide and 4 high. The unequal sides matter: a quarter turn shows in the width
// alone, which a square picture would hide.
std::string png_file(const fs::path& path) {
  std::string png = *image::encode_png(image::codec_testing::patterned(image::Layout::Rgb8, 6, 4));
  write_text(path, png);
  return png;
}

// Keys are relative to `root` and use forward slashes, so expected maps read the same on every
// system. Only regular files are recorded; an empty folder leaves no trace in the result.
Files snapshot(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).generic_string()] = read_text(entry.path());
  }
  return files;
}

TEST(FlatChains, LiftParamsAndLeaveOutRulesThatAreOff) {
  // The third rule has no "enabled" and still counts as on; only an explicit false drops a rule.
  // Its params also carry a "type" of their own, which must not displace the step's: the result is
  // "ext_case", not "upper".
  recipes::Recipe r = recipe_of(
      R"([{"enabled":true,"params":{"find":"a","replace":"b"},"type":"replace"},
          {"enabled":false,"params":{"text":"x"},"type":"insert"},
          {"params":{"mode":"lower","type":"upper"},"type":"ext_case"}])",
      R"([{"params":{"degrees":90},"type":"rotate"},{"params":null,"type":"strip_exif"}])",
      R"([{"params":{"algorithm":"md5"},"type":"checksum"}])");
  FlatChains flat = flat_chains(r);
  // The comparison is on text, so key order counts: "type" comes first, then the params in their
  // stored order. "enabled" does not carry over.
  EXPECT_EQ(json::to_compact(json::Value(flat.rules)),
            R"([{"type":"replace","find":"a","replace":"b"},{"type":"ext_case","mode":"lower"}])");
  // Null params add no keys, which leaves a step of nothing but its type.
  EXPECT_EQ(json::to_compact(json::Value(flat.image_ops)),
            R"([{"type":"rotate","degrees":90},{"type":"strip_exif"}])");
  EXPECT_EQ(json::to_compact(json::Value(flat.file_ops)),
            R"([{"type":"checksum","algorithm":"md5"}])");
}

TEST(PlanOf, NamesTheRecipeAndTheChainThatDoesNotRead) {
  // Each row spoils one chain and leaves the other two empty, so the message can only come from
  // the chain it names.
  struct Case {
    const char* rules;
    const char* image_ops;
    const char* file_ops;
    const char* starts;
  };
  const Case cases[] = {
      {R"([{"params":{},"type":"shout"}])", "[]", "[]", "配方 照片 的重命名规则无法读取: "},
      {"[]", R"([{"params":{"degrees":"ninety"},"type":"rotate"}])", "[]",
       "配方 照片 的图片操作无法读取: "},
      {"[]", "[]", R"([{"params":{},"type":"shred"}])", "配方 照片 的文件操作无法读取: "},
  };
  for (const Case& c : cases) {
    auto plan = plan_of(recipe_of(c.rules, c.image_ops, c.file_ops));
    ASSERT_FALSE(plan);
    EXPECT_TRUE(plan.error().display().starts_with(c.starts)) << plan.error().display();
  }
}

// Rename with a number, rotate the pictures, then a checksum and a move
// into category folders.
constexpr const char* kRules =
    R"([{"enabled":true,"params":{"start":1,"step":1,"digits":2,"prefix":"_","suffix":"",
         "per_folder":false},"type":"number"}])";
constexpr const char* kImageOps = R"([{"params":{"degrees":90},"type":"rotate"}])";

// The folder goes into JSON text, so the backslashes of a Windows path have to be escaped or the
// recipe would not parse.
std::string file_ops(const TempDir& out) {
  return R"([{"params":{"algorithm":"md5"},"type":"checksum"},{"params":{"by":"type","destination":")" +
         parvex_test::json_escaped(out.path().string()) + R"("},"type":"classify_move"}])";
}

TEST(ApplyPlan, RunsTheThreeChainsInOrderAsTheirCommandsDo) {
  TempDir in, out;
  png_file(in / "a.png");
  write_text(in / "b.txt", "text");
  auto plan = plan_of(recipe_of(kRules, kImageOps, file_ops(out)));
  ASSERT_TRUE(plan) << plan.error().display();
  undo::UndoState undo;
  // The caller keeps this count between batches. From 0, the rule's start of 1 gives "_01" and
  // "_02", and the count ends at 2.
  std::uint64_t numbered = 0;
  std::vector<std::string> files = {in.text("a.png"), in.text("b.txt")};
  Batch batch = apply_plan(*plan, files, undo, numbered);

  ASSERT_TRUE(batch.all_ok()) << *batch.files[0].error;
  EXPECT_EQ(numbered, 2u);
  // The file operations took the renamed, rotated files.
  EXPECT_EQ(batch.files[0].renamed_to, in.text("a_01.png"));
  // renamed_to keeps the path after the rename, while final_path follows the file through the move
  // into its category folder.
  EXPECT_EQ(batch.files[0].final_path, (out / "images" / "a_01.png").string());
  EXPECT_EQ(batch.files[1].final_path, (out / "documents" / "b_02.txt").string());
  ASSERT_TRUE(batch.files[0].image);
  EXPECT_FALSE(batch.files[1].image) << "a text file is not an image";
  ASSERT_EQ(batch.files[0].file_ops.size(), 2u);
  EXPECT_TRUE(batch.files[0].file_ops[0].checksum);
  auto rotated = image::decode_image_file(out / "images" / "a_01.png");
  ASSERT_TRUE(rotated);
  // The 6 by 4 picture is 4 wide after the quarter turn. Reading it from its final place shows
  // that the move took the rotated file.
  EXPECT_EQ(rotated->width(), 4u);
  EXPECT_TRUE(fs::is_empty(in.path()));
  // The paths between the runs are listed too, although the files no longer stand there once they
  // are moved.
  for (const std::string& path :
       {in.text("a_01.png"), in.text("b_02.txt"), (out / "images" / "a_01.png").string()})
    EXPECT_NE(std::ranges::find(batch.written, path), batch.written.end()) << path;
  // One record per run, newest last: rename, image, file.
  auto records = undo::list_undo(undo);
  // The list begins with the run made last, so index 0 is the move and index 2 the rename. The
  // checksum adds no record of its own.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].operation, "file_move");
  EXPECT_EQ(records[1].operation, "image_process");
  EXPECT_EQ(records[2].operation, "rename");
}

TEST(ApplyPlan, NumbersGoOnFromBatchToBatch) {
  TempDir in;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    write_text(in / name, name);
  auto plan = plan_of(recipe_of(kRules, "[]", "[]"));
  ASSERT_TRUE(plan);
  undo::UndoState undo;
  std::uint64_t numbered = 0;
  apply_plan(*plan, std::vector{in.text("a.txt"), in.text("b.txt")}, undo, numbered);
  // Two numbers are taken by now, so the next is 1 + 2 * 1 = 3, written with two digits as "_03".
  Batch second = apply_plan(*plan, std::vector{in.text("c.txt")}, undo, numbered);
  EXPECT_EQ(second.files[0].final_path, in.text("c_03.txt"));
  // Each file holds its old name as content, so the map shows which file got which number.
  EXPECT_EQ(snapshot(in.path()),
            (Files{{"a_01.txt", "a.txt"}, {"b_02.txt", "b.txt"}, {"c_03.txt", "c.txt"}}));
  EXPECT_EQ(numbered, 3u);
}

TEST(ApplyPlan, AFailedFileGoesNoFurtherAndARefusedRenameStopsTheBatch) {
  TempDir in, out;
  write_text(in / "broken.png", "not a picture");
  png_file(in / "good.png");
  auto plan = plan_of(recipe_of("[]", kImageOps, file_ops(out)));
  ASSERT_TRUE(plan);
  undo::UndoState undo;
  std::uint64_t numbered = 0;
  Batch batch =
      apply_plan(*plan, std::vector{in.text("broken.png"), in.text("good.png")}, undo, numbered);
  ASSERT_TRUE(batch.files[0].error);
  EXPECT_TRUE(batch.files[0].error->starts_with("图片处理错误: 解码失败")) << *batch.files[0].error;
  EXPECT_TRUE(batch.files[0].file_ops.empty());
  EXPECT_TRUE(fs::exists(in / "broken.png"));
  EXPECT_FALSE(batch.files[1].error);
  EXPECT_TRUE(fs::exists(out / "images" / "good.png"));

  // Two files that would take one name: the rename refuses them both.
  write_text(in / "x.txt", "x");
  // Replacing "x" with "y" turns x.txt into y.txt, the name the second file already has and keeps.
  write_text(in / "y.txt", "y");
  auto same_name = plan_of(recipe_of(
      R"([{"enabled":true,"params":{"find":"x","replace":"y","use_regex":false,"ignore_case":false},
           "type":"replace"}])",
      "[]", file_ops(out)));
  ASSERT_TRUE(same_name) << same_name.error().display();
  Batch refused =
      apply_plan(*same_name, std::vector{in.text("x.txt"), in.text("y.txt")}, undo, numbered);
  EXPECT_FALSE(refused.all_ok());
  for (const FileOutcome& f : refused.files) {
    ASSERT_TRUE(f.error);
    EXPECT_TRUE(f.file_ops.empty());
  }
  EXPECT_EQ(read_text(in / "x.txt"), "x");
  EXPECT_EQ(numbered, 0u);
}

TEST(PreviewPlan, ShowsTheNewNamesAndTouchesNothing) {
  TempDir in, out;
  png_file(in / "a.png");
  write_text(in / "b.txt", "text");
  auto plan = plan_of(recipe_of(kRules, kImageOps, file_ops(out)));
  ASSERT_TRUE(plan);
  Files before = snapshot(in.path());
  // With 5 numbers already taken, the two files get 6 and 7.
  Preview preview = preview_plan(*plan, std::vector{in.text("a.png"), in.text("b.txt")}, 5);
  ASSERT_EQ(preview.rename.items.size(), 2u);
  EXPECT_EQ(preview.rename.items[0].new_name, "a_06.png");
  EXPECT_EQ(preview.rename.items[1].new_name, "b_07.txt");
  ASSERT_EQ(preview.images.size(), 1u);
  EXPECT_EQ(preview.images[0].original_path, in.text("a.png"));
  // The image run writes beside the renamed file, and the file operations
  // take what the runs before leave, though none of it exists yet.
  EXPECT_EQ(preview.images[0].new_path, in.text("a_06.png"));
  // Two operations on two files give four entries, grouped by operation: both checksums, which
  // have no new path, then both moves.
  ASSERT_EQ(preview.file_ops.size(), 4u);
  const std::vector<std::optional<std::string>> sorted = {
      std::nullopt, std::nullopt, (out / "images" / "a_06.png").string(),
      (out / "documents" / "b_07.txt").string()};
  for (std::size_t i = 0; i < preview.file_ops.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(preview.file_ops[i].operation, i < 2 ? "checksum" : "classify_move");
    EXPECT_EQ(preview.file_ops[i].error, std::nullopt);
    EXPECT_EQ(preview.file_ops[i].new_path, sorted[i]);
  }
  // The snapshot holds contents as well as names, so a rotation written in place would show here
  // too.
  EXPECT_EQ(snapshot(in.path()), before);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

}  // namespace
}  // namespace parvex_lib::apply
