// The recipe store: the list behind its lock and the file behind it.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "diagnostics/diagnostics.hpp"
#include "platform/platform.hpp"
#include "recipes/recipes.hpp"

namespace parvex_lib::recipes {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "parvex_lib::recipes";

bool is_missing(const fs::path& file) {
  return platform::entry_kind(file, platform::Links::Keep) == platform::EntryKind::Missing;
}

// The list in `file`; nullopt when the file is there but is not a recipe
// array (or cannot be read at all).
std::optional<std::vector<Recipe>> read_recipe_file(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text || !platform::is_valid_utf8(*text))
    return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc)
    return std::nullopt;
  auto list = json::decode_array<Recipe>(*doc, decode_recipe);
  if (!list)
    return std::nullopt;
  return std::move(*list);
}

// "20261213-142612" for the current UTC time.
std::string compact_utc_stamp() {
  std::string stamp = utc_timestamp();  // "2026-12-13 14:26:12"
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  std::replace(stamp.begin(), stamp.end(), ' ', '-');
  return stamp;
}

// Renames the damaged file to "recipes.json.damaged-YYYYMMDD-HHMMSS" next to
// it. Never replaces anything; a file that has gone meanwhile needs nothing.
AppResult<void> set_damaged_file_aside(const fs::path& file) {
  if (is_missing(file))
    return {};
  fs::path aside = file;
  aside += ".damaged-" + compact_utc_stamp();
  TRY_VOID(map_error(platform::rename_no_replace(file, aside), AppError::database));
  diagnostics::log(diagnostics::Level::Warn, kTarget,
                   "the damaged recipe file was kept as " + platform::path_to_utf8(aside));
  return {};
}

// Writes the whole list to `file`. Called with the lock held, so two
// writers never meet in the file.
AppResult<void> write_store(RecipeStore& store, const fs::path& file) {
  if (file.has_parent_path())
    TRY_VOID(map_error(platform::create_directories(file.parent_path()), AppError::database));
  if (store.file_condition == FileCondition::Damaged) {
    TRY_VOID(set_damaged_file_aside(file));
    store.file_condition = FileCondition::Usable;
  }
  return map_error(platform::write_file_replacing(file, recipe_file_text(store.recipes)),
                   AppError::database);
}

}  // namespace

void load_recipes(RecipeState& state, const fs::path& file) {
  RecipeStore loaded;
  if (!is_missing(file)) {
    if (auto list = read_recipe_file(file)) {
      loaded.recipes = std::move(*list);
    } else {
      loaded.file_condition = FileCondition::Damaged;
    }
  }
  *state.lock() = std::move(loaded);
}

std::optional<Recipe> find_recipe(RecipeState& state, std::string_view name) {
  auto store = state.lock();
  auto found =
      std::ranges::find_if(store->recipes, [&](const Recipe& r) { return r.name == name; });
  if (found == store->recipes.end())
    return std::nullopt;
  return *found;
}

namespace {

AppResult<Recipe> read_recipe_file(const std::string& file) {
  auto text = platform::read_file(platform::path_from_utf8(file));
  if (!text)
    return std::unexpected(AppError::message(fmt::format("{}: {}", file, text.error().display())));
  auto recipe = import_recipe(*text);
  if (!recipe)
    return std::unexpected(
        AppError::message(fmt::format("{}: {}", file, recipe.error().display())));
  return std::move(*recipe);
}

}  // namespace

AppResult<Recipe> recipe_named_or_in_file(RecipeState& state, const std::string& wanted) {
  if (platform::entry_kind(platform::path_from_utf8(wanted), platform::Links::Follow) ==
      platform::EntryKind::File)
    return read_recipe_file(wanted);
  if (std::optional<Recipe> saved = find_recipe(state, wanted))
    return std::move(*saved);
  return std::unexpected(AppError::message(fmt::format("配方不存在: {}", wanted)));
}

std::vector<Recipe> list_recipes(RecipeState& state) {
  return state.lock()->recipes;
}

AppResult<void> save_recipe(RecipeState& state, const fs::path& file, Recipe recipe) {
  {
    auto store = state.lock();
    auto same_id = std::find_if(store->recipes.begin(), store->recipes.end(),
                                [&](const Recipe& r) { return r.id == recipe.id; });
    if (same_id != store->recipes.end()) {
      *same_id = std::move(recipe);
    } else {
      store->recipes.push_back(std::move(recipe));
    }
  }
  auto store = state.lock();
  return write_store(*store, file);
}

AppResult<void> delete_recipe(RecipeState& state, const fs::path& file, std::string_view id) {
  auto store = state.lock();
  // An id that matches nothing changes nothing, the file included.
  if (std::erase_if(store->recipes, [&](const Recipe& r) { return r.id == id; }) == 0)
    return {};
  return write_store(*store, file);
}

}  // namespace parvex_lib::recipes
