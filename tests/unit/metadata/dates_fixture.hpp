#pragma once

// The photos and the movie with known dates and camera records that
// tests/data/dates/make.sh made with exiftool, ImageMagick and heif-enc.

#include <filesystem>
#include <string_view>

#include "metadata/metadata.hpp"

namespace parvex_test {

inline std::filesystem::path dated_file(std::string_view name) {
  return std::filesystem::path(PARVEX_TEST_DATA_DIR) / "dates" / name;
}

// Copies a dated file into `folder` under `as` (UTF-8; its own name when
// empty); the copy's path.
inline std::filesystem::path copy_dated_file(std::string_view name,
                                             const std::filesystem::path& folder,
                                             std::string_view as = {}) {
  std::string_view chosen = as.empty() ? name : as;
  std::filesystem::path to =
      folder / std::u8string_view(reinterpret_cast<const char8_t*>(chosen.data()), chosen.size());
  std::filesystem::copy_file(dated_file(name), to);
  return to;
}

inline parvex_lib::metadata::DateTime wall(int y, int mo, int d, int h, int mi, int s) {
  return {y, mo, d, h, mi, s};
}

}  // namespace parvex_test
