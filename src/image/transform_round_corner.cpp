// The round-corner op: a hard-edged quarter-circle mask in each corner.

#include "image/transforms.hpp"

#include <algorithm>
#include <cstring>

namespace parvex_lib::image {
namespace {

constexpr std::uint8_t kTransparentBlack[4] = {0, 0, 0, 0};

void clear_pixel(Raster& img, std::uint32_t x, std::uint32_t y) {
  std::memcpy(img.row8(y) + static_cast<std::size_t>(x) * 4, kTransparentBlack, 4);
}

// Clears, in all four corners at once, the pixels of the r × r squares that
// lie outside the circle of radius r centred r pixels in from each edge.
// The arithmetic is unsigned 32-bit on purpose: it is the mask's definition.
void mask_corners(Raster& img, std::uint32_t r) {
  const std::uint32_t w = img.width();
  const std::uint32_t h = img.height();
  for (std::uint32_t y = 0; y < r; ++y) {
    const std::uint32_t dy = r - y;
    for (std::uint32_t x = 0; x < r; ++x) {
      const std::uint32_t dx = r - x;
      if (dx * dx + dy * dy > r * r) {
        clear_pixel(img, x, y);
        clear_pixel(img, w - 1 - x, y);
        clear_pixel(img, x, h - 1 - y);
        clear_pixel(img, w - 1 - x, h - 1 - y);
      }
    }
  }
}

}  // namespace

Raster round_corner(Raster img, std::uint32_t radius) {
  const std::uint32_t r = std::min({radius, img.width() / 2, img.height() / 2});
  if (r == 0) {
    return img;
  }
  Raster rgba = img.layout() == Layout::Rgba8 ? std::move(img) : to_rgba8(img);
  mask_corners(rgba, r);
  return rgba;
}

}  // namespace parvex_lib::image
