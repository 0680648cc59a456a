// recipes.json as start reads it (recipes::load_recipes): any bytes give a
// store, empty and marked to be set aside when the file does not read; a
// usable store written back as a file loads again to the same recipes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "recipes/recipes.hpp"
#include "targets/private_folder.hpp"

namespace recipes = parvex_lib::recipes;

// A store of many recipes is some tens of KiB; 64 KiB keeps runs fast.
constexpr std::size_t kMaxInput = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput)
    return 0;
  const auto file = parvex_fuzz::private_folder("recipes_file") / "recipes.json";
  parvex_fuzz::write_bytes(file, std::string_view(reinterpret_cast<const char*>(data), size));
  recipes::RecipeState state;
  recipes::load_recipes(state, file);
  if (state.lock()->file_condition != recipes::FileCondition::Usable)
    return 0;
  const auto loaded = recipes::list_recipes(state);
  parvex_fuzz::write_bytes(file, recipes::recipe_file_text(loaded));
  recipes::RecipeState again;
  recipes::load_recipes(again, file);
  const bool usable = again.lock()->file_condition == recipes::FileCondition::Usable;
  if (!usable || recipes::list_recipes(again) != loaded)
    std::abort();
  return 0;
}
