// The crop op: a clamped rectangle of the image, never "the whole image".

#include "image/transforms.hpp"

#include <algorithm>
#include <cstring>

namespace parvex_lib::image {

// Copies the part of the rectangle that lies inside the image, row by row, into a new raster of
// the same layout.
Raster crop(const Raster& img, std::uint32_t x, std::uint32_t y, std::uint32_t width,
            std::uint32_t height) {
  const std::uint32_t x0 = std::min(x, img.width());
  const std::uint32_t y0 = std::min(y, img.height());
  // x0 is at most the image width, so the subtraction cannot wrap: x 90 and width 50 on 100
  // columns give 10.
  const std::uint32_t w = std::min(width, img.width() - x0);
  const std::uint32_t h = std::min(height, img.height() - y0);
  Raster out = Raster::make(img.layout(), w, h);
  if (out.empty()) {
    return out;
  }
  const std::size_t pixel =
      static_cast<std::size_t>(channels(img.layout())) * bytes_per_sample(img.layout());
  for (std::uint32_t row = 0; row < h; ++row) {
    std::memcpy(out.row8(row), img.row8(y0 + row) + x0 * pixel, out.stride());
  }
  return out;
}

}  // namespace parvex_lib::image
