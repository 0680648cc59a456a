// The border op: a solid band painted inside the image's edges.

#include "image/transforms.hpp"

#include <algorithm>
#include <cstring>

namespace parvex_lib::image {
namespace {

// The band never grows beyond this many pixels, whatever the op asks.
constexpr std::uint32_t kMaxBand = 50;

void paint(std::uint8_t* row, std::uint32_t x_begin, std::uint32_t x_end, Rgba color) {
  const std::uint8_t px[4] = {color.r, color.g, color.b, color.a};
  for (std::uint32_t x = x_begin; x < x_end; ++x) {
    std::memcpy(row + static_cast<std::size_t>(x) * 4, px, 4);
  }
}

// H − b and W − b wrap when the image is smaller than the band; every row
// and column is then below b, so the whole image is painted.
void paint_band(Raster& img, std::uint32_t b, Rgba color) {
  const std::uint32_t w = img.width();
  const std::uint32_t h = img.height();
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = img.row8(y);
    if (y < b || y >= h - b) {
      paint(row, 0, w, color);
    } else {
      paint(row, 0, std::min(b, w), color);
      paint(row, std::max(w - b, b), w, color);
    }
  }
}

}  // namespace

Raster border(Raster img, std::uint32_t width, std::string_view color) {
  if (width == 0) {
    return img;
  }
  const Rgba rgba_color = parse_color(color);
  Raster rgba = as_rgba8(std::move(img));
  if (rgba.empty()) {
    return rgba;
  }
  paint_band(rgba, std::min(width, kMaxBand), rgba_color);
  return rgba;
}

}  // namespace parvex_lib::image
