/*
 * Exercises recipes from JSON text to the saved list: decoding and its error messages, the member
 * order of written text, export and import, and a store kept both in memory and in a file. Inputs
 * start as literal text or as records with fixed timestamps, so results can be compared as exact
 * strings or whole recipes. The store tests pass the same state and file path to each call, then
 * check the list in memory against the file, often by loading it into a second, fresh state. Every
 * test that touches the disk works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "recipes/recipes.hpp"
#include "support/temp_dir.hpp"

namespace json = parvex_lib::json;
namespace recipes = parvex_lib::recipes;
namespace fs = std::filesystem;
using parvex_test::names_in;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

// One line, so that the column of every problem is easy to count.
constexpr std::string_view kOneLine =
    R"({"id":"1","name":"n","rules":[],"image_ops":[],"file_ops":[],"created_at":"c","updated_at":"u"})";

// Parses and decodes in one step for tests whose input is meant to be valid. A recipe that does
// not decode is recorded as a failure and an empty recipe comes back, because the ASSERT macros
// cannot be used in a function that returns a value.
recipes::Recipe decoded(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc) << text;
  auto recipe = recipes::decode_recipe(*doc);
  EXPECT_TRUE(recipe) << (recipe ? "" : recipe.error().bare());
  return recipe ? *recipe : recipes::Recipe{};
}

// The three chains are empty and both timestamps are constants, so two samples with the same id
// and name are equal and give the same file text. Tests rely on this to predict what a save
// writes.
recipes::Recipe sample(std::string id, std::string name) {
  return recipes::Recipe{std::move(id),
                         std::move(name),
                         {},
                         {},
                         {},
                         "2026-01-01T00:00:00.000Z",
                         "2026-01-02T00:00:00.000Z"};
}

// Keeps the list's own order and repeats, so a comparison shows replacement in place as well as
// which recipes remain.
std::vector<std::string> ids_and_names(recipes::RecipeState& state) {
  std::vector<std::string> out;
  for (const auto& r : recipes::list_recipes(state))
    out.push_back(r.id + ":" + r.name);
  return out;
}

TEST(RecipeDecode, EveryMemberRequiredTypesCheckedUnknownIgnored) {
  struct Case {
    std::string text;
    const char* error;  // "" when the text decodes
  };
  // The text to cut must include one neighbouring comma, or the rest is no longer valid JSON: the
  // first member takes the comma after it, later members the one before.
  auto without = [](std::string_view member) {
    std::string text(kOneLine);
    auto at = text.find(member);
    return text.erase(at, member.size());
  };
  // Replaces only the first occurrence. Replacing a member with itself plus another is how a
  // member is added, as in the duplicate `name` case.
  auto with = [](std::string_view from, std::string_view to) {
    std::string text(kOneLine);
    return text.replace(text.find(from), from.size(), to);
  };
  // The elements of a chain are not checked on decoding: a number, a string, null and a nested
  // array all pass as `rules`, while an object or null in place of the array itself is refused.
  // The expected messages carry no line or column, unlike those of an import.
  const std::vector<Case> cases = {
      {std::string(kOneLine), ""},
      {with(R"({"id")", R"({"extra":{"x":1},"id")"), ""},
      {with(R"("rules":[])", R"("rules":[1,"two",null,[true]])"), ""},
      {without(R"(,"updated_at":"u")"), "missing field `updated_at`"},
      {without(R"("id":"1",)"), "missing field `id`"},
      {without(R"(,"file_ops":[])"), "missing field `file_ops`"},
      {with(R"("id":"1")", R"("id":1)"), "invalid type: integer `1`, expected a string"},
      {with(R"("rules":[])", R"("rules":{})"), "invalid type: map, expected a sequence"},
      {with(R"("image_ops":[])", R"("image_ops":null)"), "invalid type: null, expected a sequence"},
      {with(R"("name":"n")", R"("name":"n","name":"m")"), "duplicate field `name`"},
      {"[]", "invalid type: sequence, expected struct Recipe"},
  };
  for (const Case& c : cases) {
    auto doc = json::parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    auto recipe = recipes::decode_recipe(*doc);
    EXPECT_EQ(recipe ? "" : recipe.error().bare(), c.error) << c.text;
  }
}

TEST(RecipeWrite, ChainObjectsComeBackWithSortedKeysAtAnyDepth) {
  // The members arrive in reverse order to show that two orders apply on writing: the recipe's own
  // members follow a fixed sequence from id to updated_at, while objects inside the chains are
  // sorted by key. Array elements keep their places, so 7 and "x" still follow the object.
  recipes::Recipe r = decoded(
      R"({"updated_at":"u","created_at":"c","file_ops":[{"type":"checksum","params":{"b":1,"a":2}}],)"
      R"("image_ops":[[{"z":0,"y":{"d":1,"c":2}}]],)"
      R"("rules":[{"type":"replace","params":{"find":"a"},"enabled":true},7,"x"],"name":"n","id":"1"})");
  json::Writer w;
  recipes::write_recipe(w, r);
  EXPECT_EQ(w.text(), R"({"id":"1","name":"n",)"
                      R"("rules":[{"enabled":true,"params":{"find":"a"},"type":"replace"},7,"x"],)"
                      R"("image_ops":[[{"y":{"c":2,"d":1},"z":0}]],)"
                      R"("file_ops":[{"params":{"a":2,"b":1},"type":"checksum"}],)"
                      R"("created_at":"c","updated_at":"u"})");
}

// Inside a chain, b given as 1 and then 2 ends as 2 without an error, whereas a member of the
// recipe itself given twice is refused as a duplicate field.
TEST(RecipeWrite, KeyGivenTwiceInsideAChainKeepsTheLastValue) {
  recipes::Recipe r =
      decoded(R"({"id":"1","name":"n","rules":[{"b":1,"a":1,"b":2}],"image_ops":[],"file_ops":[],)"
              R"("created_at":"c","updated_at":"u"})");
  recipes::Recipe expected =
      decoded(R"({"id":"1","name":"n","rules":[{"a":1,"b":2}],"image_ops":[],"file_ops":[],)"
              R"("created_at":"c","updated_at":"u"})");
  EXPECT_EQ(r, expected);
}

TEST(RecipeExport, IsTheRecordIndentedByTwoSpaces) {
  recipes::Recipe r = decoded(
      R"({"id":"1","name":"照片","rules":[{"type":"x","params":{}}],"image_ops":[],"file_ops":[],)"
      R"("created_at":"c","updated_at":"u"})");
  // Empty arrays and objects stay on one line, non-ASCII text is written as it is, and no newline
  // follows the last brace. Keys inside a rule are sorted here too, so params precedes type.
  EXPECT_EQ(recipes::export_recipe(r),
            "{\n"
            "  \"id\": \"1\",\n"
            "  \"name\": \"照片\",\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"params\": {},\n"
            "      \"type\": \"x\"\n"
            "    }\n"
            "  ],\n"
            "  \"image_ops\": [],\n"
            "  \"file_ops\": [],\n"
            "  \"created_at\": \"c\",\n"
            "  \"updated_at\": \"u\"\n"
            "}");
  EXPECT_EQ(recipes::recipe_file_text({}), "[]");
}

TEST(RecipeImport, ExportThenImportGivesAnEqualRecipe) {
  // The values are ones a careless round trip would change: 18446744073709551615 is the largest
  // unsigned 64-bit number, too big for a signed one and not exact as a double, and the strings
  // hold quotes, a newline and a control character that must be escaped again.
  recipes::Recipe r = decoded(
      R"({"id":"1712345678901","name":"Web \"photos\"\n","rules":[{"enabled":false,)"
      R"("params":{"n":-3,"f":1.5,"big":18446744073709551615,"s":"é\u0001"},"type":"number"}],)"
      R"("image_ops":[null,true,[]],"file_ops":[{}],"created_at":"2026-01-01T00:00:00.000Z",)"
      R"("updated_at":"2026-02-01T00:00:00.000Z"})");
  auto back = recipes::import_recipe(recipes::export_recipe(r));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, r);
}

TEST(RecipeImport, ProblemsAreDatabaseErrorsWithTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string one(kOneLine);
  const std::string no_updated = R"({"id":"1","name":"n","rules":[],"image_ops":[],"file_ops":[],)"
                                 R"("created_at":"c"})";
  // Columns count from 1 and point at the offending character: after the one-line recipe the space
  // is at size + 1, so the stray brace is at size + 2. A missing field is reported at the closing
  // brace, which is the last column. Empty input and a wrong outermost type give column 0. The
  // recipe text is plain ASCII, so its size in bytes equals its number of characters.
  const std::vector<Case> cases = {
      {one + " {}",
       "数据库错误: trailing characters at line 1 column " + std::to_string(one.size() + 2)},
      {one + "\n x", "数据库错误: trailing characters at line 2 column 2"},
      {no_updated, "数据库错误: missing field `updated_at` at line 1 column " +
                       std::to_string(no_updated.size())},
      {"", "数据库错误: EOF while parsing a value at line 1 column 0"},
      {"[" + one + "]",
       "数据库错误: invalid type: sequence, expected struct Recipe at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto r = recipes::import_recipe(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
  // Whitespace after the recipe is not trailing content, so a file ending in a newline still
  // imports.
  EXPECT_TRUE(recipes::import_recipe(one + " \t\r\n"));
}

// Two recipes share a name under different ids, so both are kept and the earlier one must be
// found. "Photos" differs only in case and "photo" is only a prefix; neither may match "photos".
TEST(RecipeStore, FindsTheFirstRecipeOfANameExactly) {
  TempDir dir;
  const fs::path file = dir / "recipes.json";
  recipes::RecipeState state;
  ASSERT_TRUE(recipes::save_recipe(state, file, sample("a", "photos")));
  ASSERT_TRUE(recipes::save_recipe(state, file, sample("b", "Photos")));
  ASSERT_TRUE(recipes::save_recipe(state, file, sample("c", "photos")));
  auto found = recipes::find_recipe(state, "photos");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, "a");
  EXPECT_EQ(recipes::find_recipe(state, "Photos")->id, "b");
  EXPECT_FALSE(recipes::find_recipe(state, "photo").has_value());
  EXPECT_FALSE(recipes::find_recipe(state, "").has_value());
}

TEST(RecipeStore, ACommandLineNamesAnExportedFileOrASavedRecipe) {
  TempDir dir;
  recipes::RecipeState state;
  ASSERT_TRUE(recipes::save_recipe(state, dir / "recipes.json", sample("saved", "photos")));
  write_text(dir / "photos", recipes::export_recipe(sample("exported", "from a file")));
  write_text(dir / "broken.json", "{");

  // A file wins over a saved recipe of the same name.
  auto from_file = recipes::recipe_named_or_in_file(state, dir.text("photos"));
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->id, "exported");
  // The same word without the folder is no longer the path of the exported file, so the lookup
  // falls back to the saved names. This counts on the working directory having no file called
  // photos.
  auto saved = recipes::recipe_named_or_in_file(state, "photos");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, "saved");

  auto unknown = recipes::recipe_named_or_in_file(state, "nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "配方不存在: nothing");
  // A folder is no recipe file: it is looked up by name.
  EXPECT_EQ(recipes::recipe_named_or_in_file(state, dir.text("")).error().display(),
            "配方不存在: " + dir.text(""));
  // Once a file exists at the path, a failure to read it as a recipe is reported with that path in
  // front; there is no fallback to a lookup by name.
  auto broken = recipes::recipe_named_or_in_file(state, dir.text("broken.json"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().display().starts_with(dir.text("broken.json") + ": 数据库错误: "))
      << broken.error().display();
}

TEST(RecipeStore, SaveAppendsOrReplacesInPlaceAndRewritesTheFile) {
  TempDir dir;
  // Neither parent folder exists yet: loading from there gives an empty list, and the first save
  // has to create both.
  const fs::path file = dir / "nested" / "data" / "recipes.json";
  recipes::RecipeState state;
  recipes::load_recipes(state, file);
  EXPECT_TRUE(recipes::list_recipes(state).empty());

  ASSERT_TRUE(recipes::save_recipe(state, file, sample("a", "first")));
  ASSERT_TRUE(recipes::save_recipe(state, file, sample("b", "second")));
  // An id already in the list replaces that entry where it stands, so "a" stays ahead of "b"
  // instead of moving to the end.
  ASSERT_TRUE(recipes::save_recipe(state, file, sample("a", "first, renamed")));
  EXPECT_EQ(ids_and_names(state), (std::vector<std::string>{"a:first, renamed", "b:second"}));
  EXPECT_EQ(read_text(file), recipes::recipe_file_text(recipes::list_recipes(state)));

  recipes::RecipeState reloaded;
  recipes::load_recipes(reloaded, file);
  EXPECT_EQ(recipes::list_recipes(reloaded), recipes::list_recipes(state));
}

TEST(RecipeStore, DeleteRemovesEveryRecipeOfTheIdAndRewritesTheFile) {
  TempDir dir;
  const fs::path file = dir / "recipes.json";
  // The file is written directly because saving would replace the first "x" with the second; only
  // a loaded file can bring in two recipes with one id.
  write_text(file, recipes::recipe_file_text(
                       {sample("x", "one"), sample("y", "two"), sample("x", "three")}));
  recipes::RecipeState state;
  recipes::load_recipes(state, file);
  ASSERT_EQ(recipes::list_recipes(state).size(), 3u);

  ASSERT_TRUE(recipes::delete_recipe(state, file, "x"));
  EXPECT_EQ(ids_and_names(state), (std::vector<std::string>{"y:two"}));
  recipes::RecipeState reloaded;
  recipes::load_recipes(reloaded, file);
  EXPECT_EQ(ids_and_names(reloaded), (std::vector<std::string>{"y:two"}));
}

TEST(RecipeStore, DeletingAnUnknownIdTouchesNothing) {
  TempDir dir;
  const fs::path file = dir / "recipes.json";
  recipes::RecipeState state;
  recipes::load_recipes(state, file);
  // An unknown id counts as success, and no file is written, not even one holding an empty list.
  ASSERT_TRUE(recipes::delete_recipe(state, file, "nothing"));
  EXPECT_FALSE(fs::exists(file));
}

TEST(RecipeStore, WriteFailureIsADatabaseErrorAndTheListKeepsTheChange) {
  TempDir dir;
  write_text(dir / "blocker", "a file where a folder should be");
  // A regular file stands where the parent folder should be, so every write below it fails.
  // Loading from the same path still just gives an empty list.
  const fs::path file = dir / "blocker" / "recipes.json";
  recipes::RecipeState state;
  recipes::load_recipes(state, file);

  auto saved = recipes::save_recipe(state, file, sample("a", "kept"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "数据库错误: Not a directory (os error 20)");
  EXPECT_EQ(ids_and_names(state), (std::vector<std::string>{"a:kept"}));

  // The list in memory changes although the write fails, for a delete as for the save above, so
  // after an error memory and disk can differ.
  auto deleted = recipes::delete_recipe(state, file, "a");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().display(), "数据库错误: Not a directory (os error 20)");
  EXPECT_TRUE(recipes::list_recipes(state).empty());
}

TEST(RecipeStore, DamagedFileIsSetAsideBeforeTheFirstWrite) {
  // The third entry holds a complete recipe followed by an incomplete one: a single bad record
  // makes the whole file damaged, and the good recipe is not loaded either. A file of zero bytes
  // counts as damaged too.
  const std::vector<std::string> damaged = {
      "not json", R"({"id":"1"})", "[" + std::string(kOneLine) + R"(,{"id":"2"}])", "[\"\xff\"]",
      "",
  };
  for (const std::string& content : damaged) {
    TempDir dir;
    const fs::path file = dir / "recipes.json";
    write_text(file, content);
    recipes::RecipeState state;
    recipes::load_recipes(state, file);
    EXPECT_TRUE(recipes::list_recipes(state).empty()) << content;
    // Loading alone leaves the file as it was.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"recipes.json"})) << content;

    ASSERT_TRUE(recipes::save_recipe(state, file, sample("n", "new"))) << content;
    std::set<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u) << content;
    names.erase("recipes.json");
    const std::string aside = *names.begin();
    // "recipes.json.damaged-YYYYMMDD-HHMMSS"
    ASSERT_EQ(aside.size(), std::string("recipes.json.damaged-").size() + 15) << aside;
    // The prefix has 21 characters and the stamp 15: eight date digits, a dash and six time
    // digits. The dash checked next is therefore at index 29.
    EXPECT_TRUE(aside.starts_with("recipes.json.damaged-")) << aside;
    EXPECT_EQ(aside[std::string("recipes.json.damaged-").size() + 8], '-') << aside;
    // The set-aside copy must hold the damaged bytes unchanged, while the new file contains only
    // the recipe just saved.
    EXPECT_EQ(read_text(dir / aside), content);
    EXPECT_EQ(read_text(file), recipes::recipe_file_text({sample("n", "new")}));

    // Only the damaged file is set aside: the next write just replaces.
    ASSERT_TRUE(recipes::save_recipe(state, file, sample("m", "more")));
    EXPECT_EQ(names_in(dir.path()).size(), 2u) << content;
  }
}

TEST(RecipeStore, MissingOrEmptyArrayFileIsNotDamaged) {
  // The null pointer stands for no file at all. Its cast is needed because the list's element type
  // is deduced, and a bare nullptr would not agree with the string literals.
  for (const char* content : {static_cast<const char*>(nullptr), "[]", " [ ] \n"}) {
    TempDir dir;
    const fs::path file = dir / "recipes.json";
    if (content != nullptr)
      write_text(file, content);
    recipes::RecipeState state;
    recipes::load_recipes(state, file);
    ASSERT_TRUE(recipes::save_recipe(state, file, sample("n", "new")));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"recipes.json"}));
  }
}

}  // namespace
