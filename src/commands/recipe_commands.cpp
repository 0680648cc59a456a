// Bodies of the recipe commands.

#include "app/app.hpp"
#include "commands/detail.hpp"
#include "recipes/recipes.hpp"

namespace parvex_lib::commands::detail {
namespace {

// Saving and deleting both take the path from here, so they work on the same file.
std::filesystem::path recipe_file() {
  return app::data_file_path("recipes.json");
}

std::string recipe_json(const recipes::Recipe& recipe) {
  json::Writer w;
  recipes::write_recipe(w, recipe);
  return w.take();
}

}  // namespace

Reply save_recipe(Context& ctx, recipes::Recipe recipe) {
  auto saved = recipes::save_recipe(ctx.state.recipes, recipe_file(), std::move(recipe));
  if (!saved)
    return failure(saved.error());
  return kNull;
}

Reply delete_recipe(Context& ctx, std::string id) {
  auto deleted = recipes::delete_recipe(ctx.state.recipes, recipe_file(), id);
  if (!deleted)
    return failure(deleted.error());
  return kNull;
}

Reply list_recipes(Context& ctx) {
  json::Writer w;
  w.begin_array();
  for (const recipes::Recipe& recipe : recipes::list_recipes(ctx.state.recipes))
    recipes::write_recipe(w, recipe);
  w.end_array();
  return w.take();
}

// The exported text is wrapped as a JSON string, so quotes and line breaks in it are escaped and
// the caller has to decode the reply to get the text back.
Reply export_recipe(Context&, recipes::Recipe recipe) {
  json::Writer w;
  w.string(recipes::export_recipe(recipe));
  return w.take();
}

// Leaves the recipes in the state alone: the decoded recipe is only returned, and keeping it takes
// a separate save_recipe call.
Reply import_recipe(Context&, std::string text) {
  auto recipe = recipes::import_recipe(text);
  if (!recipe)
    return failure(recipe.error());
  return recipe_json(*recipe);
}

}  // namespace parvex_lib::commands::detail
