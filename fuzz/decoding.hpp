#pragma once

// What the decoder targets share: the bytes go through decode_image (and,
// for the formats that lists and thumbnails decode reduced, through
// decode_image_reduced as well). Any bytes either decode or fail with a
// message; what decodes has a size within the decoding limit and exactly
// the pixels its size says, or the target aborts. Inputs over 1 MiB are
// skipped: the seeds are a few hundred bytes, and a larger input only
// spends the run's time in the library's inner loops.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image/codec.hpp"

namespace parvex_fuzz {

namespace image = parvex_lib::image;

inline void check_decoded(const image::Raster& img) {
  if (image::over_decode_limit(img.width(), img.height(), img.pixel_bytes()) ||
      img.bytes().size() != img.stride() * img.height())
    std::abort();
}

enum class Reduced { No, Too };

inline int decode_input(const std::uint8_t* data, std::size_t size, image::ImageFormat format,
                        Reduced reduced = Reduced::No) {
  if (size > (1u << 20))
    return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto img = image::decode_image(bytes, format))
    check_decoded(*img);
  if (reduced == Reduced::Too) {
    const image::ImageFile file{std::string(bytes), format};
    if (auto small = image::decode_image_reduced(file, image::longer_side_of(4)))
      check_decoded(small->image);
  }
  return 0;
}

}  // namespace parvex_fuzz
