#pragma once

// The recipe store: named sets of the three chains, kept in "recipes.json".
//
//   RecipeState state;
//   load_recipes(state, app::data_file_path("recipes.json"));   // once, at start-up
//   save_recipe(state, file, recipe);     // replaces a recipe of the same id, or appends
//   delete_recipe(state, file, "id");     // removes every recipe with that id
//   list_recipes(state);                  // a copy, in list order
//   export_recipe(recipe) / import_recipe(text)   // a recipe <-> its text
//
// The chains are kept as plain JSON without any validation. Objects inside
// them are held with their keys in ascending order (the last of members that
// share a key wins), as a map keyed by name would hold them, so they come
// back sorted whatever order they arrived in.
//
// The file is read once at start-up and afterwards only written, always as
// a whole, through a temporary file. A file that exists but cannot be read
// as a recipe array is renamed aside to "recipes.json.damaged-YYYYMMDD-HHMMSS"
// (UTC) before the first write would replace it, so its content can still be
// recovered by hand.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"

namespace parvex_lib::recipes {

struct Recipe {
  std::string id;
  std::string name;
  std::vector<json::Value> rules;
  std::vector<json::Value> image_ops;
  std::vector<json::Value> file_ops;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const Recipe&, const Recipe&) = default;
};

// What start-up found at the file's place.
enum class FileCondition {
  Usable,   // missing, or a recipe array
  Damaged,  // there, but not a recipe array; set aside before the next write
};

struct RecipeStore {
  std::vector<Recipe> recipes;
  FileCondition file_condition = FileCondition::Usable;
};

using RecipeState = Guarded<RecipeStore>;

// Decodes a Recipe: all seven members required, unknown members skipped,
// duplicates and wrong types fail. Objects inside the chains come out with
// their keys sorted.
json::Result<Recipe> decode_recipe(const json::Value& v);

// Writes the record, members in their documented order, chain objects with
// their keys sorted.
void write_recipe(json::Writer& w, const Recipe& recipe);

// The recipe file's text: the array in the two-space indented layout.
std::string recipe_file_text(const std::vector<Recipe>& recipes);

// Fills the store from `file`: a missing file gives an empty list; a file
// that cannot be read, is not UTF-8 or not a recipe array gives an empty
// list and is marked to be set aside. Reports nothing.
void load_recipes(RecipeState& state, const std::filesystem::path& file);

// A copy of the list, in list order.
std::vector<Recipe> list_recipes(RecipeState& state);

// A copy of the first recipe named `name` (compared exactly) in the
// store's order; nothing when none has that name.
std::optional<Recipe> find_recipe(RecipeState& state, std::string_view name);

// The recipe a command line names: an existing file (links followed) is an
// exported recipe, read with import_recipe; anything else names a saved
// one, as find_recipe finds it. Fails, with the message kind, with
// "{file}: {system or reader's text}" for a file that cannot be read, and
// "配方不存在: {wanted}" for a name no recipe has.
AppResult<Recipe> recipe_named_or_in_file(RecipeState& state, const std::string& wanted);

// Replaces the first recipe with the same id in its place, or appends the
// recipe; then rewrites `file` from the list (creating its folder). A
// failure to write is "数据库错误: {}" with the system's text; the list keeps
// the change either way.
AppResult<void> save_recipe(RecipeState& state, const std::filesystem::path& file, Recipe recipe);

// Removes every recipe whose id is `id` and rewrites `file` as save_recipe
// does, with the same failure. An unknown id changes nothing, not even the
// file.
AppResult<void> delete_recipe(RecipeState& state, const std::filesystem::path& file,
                              std::string_view id);

// The export text: the one recipe in the two-space indented layout.
std::string export_recipe(const Recipe& recipe);

// Reads the export text back: exactly one Recipe object, nothing but white
// space after it. Fails with "数据库错误: {}" holding the reader's
// description, ending in " at line {} column {}" where the place is known.
AppResult<Recipe> import_recipe(std::string_view text);

}  // namespace parvex_lib::recipes
