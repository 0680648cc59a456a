// The two watermarks: a solid box standing in for text, and a picture laid
// over the image. Both share one placement rule and replace the pixels they
// cover without reading them.

#include "image/transforms.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace parvex_lib::image {
namespace {

// Distance of a corner-placed box from the image's edges.
constexpr std::uint32_t k_margin = 10;
// Space between neighbouring tiles.
constexpr std::uint32_t k_tile_gap = 20;

// Text boxes are half the font size wide per byte of text.
Size text_box(std::string_view text, std::uint32_t font_size) {
  const auto bytes = static_cast<std::uint32_t>(text.size());
  return {(font_size / 2) * bytes, font_size};
}

float clamped_opacity(float opacity) {
  return std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
}

std::uint8_t faded(std::uint8_t channel, float opacity) {
  return static_cast<std::uint8_t>(std::clamp(channel * opacity, 0.0f, 255.0f));
}

void paint_solid(Raster& img, const PixelRect& rect, Rgba color) {
  const std::uint8_t px[4] = {color.r, color.g, color.b, color.a};
  for (std::uint32_t y = rect.y_begin; y < rect.y_end; ++y) {
    std::uint8_t* row = img.row8(y);
    for (std::uint32_t x = rect.x_begin; x < rect.x_end; ++x) {
      std::memcpy(row + static_cast<std::size_t>(x) * 4, px, 4);
    }
  }
}

// Copies the faded mark into `rect`; the mark's pixel for base (x, y) is
// (x − x0, y − y0).
void paint_mark(Raster& img, const PixelRect& rect, Origin origin, const Raster& mark,
                float opacity) {
  for (std::uint32_t y = rect.y_begin; y < rect.y_end; ++y) {
    std::uint8_t* out = img.row8(y) + static_cast<std::size_t>(rect.x_begin) * 4;
    const std::uint8_t* in =
        mark.row8(y - origin.y) + static_cast<std::size_t>(rect.x_begin - origin.x) * 4;
    const std::size_t n = static_cast<std::size_t>(rect.x_end - rect.x_begin) * 4;
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = faded(in[i], opacity);
    }
  }
}

}  // namespace

std::vector<Origin> place_boxes(Size image, Size box, std::string_view position) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  if (position == "top-left") {
    return {{k_margin, k_margin}};
  }
  if (position == "bottom-right") {
    return {{w - box.width - k_margin, h - box.height - k_margin}};
  }
  if (position != "tile") {
    return {{(w - box.width) / 2, (h - box.height) / 2}};
  }
  const std::uint32_t sx = std::max<std::uint32_t>(box.width + k_tile_gap, 1);
  const std::uint32_t sy = std::max<std::uint32_t>(box.height + k_tile_gap, 1);
  std::vector<Origin> origins;
  // Counted in 64 bits so that the last step past the edge cannot wrap
  // back into the image.
  for (std::uint64_t y = 0; y < h; y += sy) {
    for (std::uint64_t x = 0; x < w; x += sx) {
      origins.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
    }
  }
  return origins;
}

PixelRect clip_box(Size image, Size box, Origin origin) {
  const std::uint64_t x_end = std::uint64_t{origin.x} + box.width;
  const std::uint64_t y_end = std::uint64_t{origin.y} + box.height;
  return {origin.x, static_cast<std::uint32_t>(std::min<std::uint64_t>(x_end, image.width)),
          origin.y, static_cast<std::uint32_t>(std::min<std::uint64_t>(y_end, image.height))};
}

Raster watermark(Raster img, std::string_view text, std::uint32_t font_size, std::string_view color,
                 std::string_view position) {
  const Rgba rgba_color = parse_color(color);
  const Size box = text_box(text, font_size);
  Raster rgba = as_rgba8(std::move(img));
  const Size size{rgba.width(), rgba.height()};
  for (Origin origin : place_boxes(size, box, position)) {
    const PixelRect rect = clip_box(size, box, origin);
    if (!rect.empty()) {
      paint_solid(rgba, rect, rgba_color);
    }
  }
  return rgba;
}

Raster image_watermark(Raster base, const Raster& mark, std::string_view position, float opacity) {
  const Raster mark_rgba = mark.layout() == Layout::Rgba8 ? Raster{} : as_rgba8(mark);
  const Raster& m = mark.layout() == Layout::Rgba8 ? mark : mark_rgba;
  const Size box{m.width(), m.height()};
  const Size size{base.width(), base.height()};
  const std::vector<Origin> origins = place_boxes(size, box, position);
  Raster rgba = as_rgba8(std::move(base));
  const float o = clamped_opacity(opacity);
  for (Origin origin : origins) {
    const PixelRect rect = clip_box(size, box, origin);
    if (!rect.empty()) {
      paint_mark(rgba, rect, origin, m, o);
    }
  }
  return rgba;
}

}  // namespace parvex_lib::image
