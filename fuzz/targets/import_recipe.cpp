// An exported recipe read back (recipes::import_recipe, as the import
// command and `parvex apply <file>` read it): any text imports or fails
// with a message, and what imports exports to a text that imports again
// to the same recipe.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "recipes/recipes.hpp"

namespace recipes = parvex_lib::recipes;

// An exported recipe is a few KiB; 64 KiB is far beyond any.
constexpr std::size_t kMaxInput = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput)
    return 0;
  auto recipe = recipes::import_recipe(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!recipe) {
    (void)recipe.error().display();
    return 0;
  }
  auto again = recipes::import_recipe(recipes::export_recipe(*recipe));
  if (!again || !(*again == *recipe))
    std::abort();
  return 0;
}
