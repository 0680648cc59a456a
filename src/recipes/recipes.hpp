#pragma once

// The recipe store: named sets of the three chains, kept in "recipes.json".
//
// NOTE: only the shapes live here so far; loading, saving, export and
// import come with the recipe store's own work. Until then the list starts
// empty and the recipe commands answer that they are not implemented.

#include <string>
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
};

using RecipeState = Guarded<std::vector<Recipe>>;

}  // namespace parvex_lib::recipes
