// The two watermarks: a line of text and a picture, both laid over the
// image ("source over") at the places of one placement rule.

#include "image/color_profile.hpp"
#include "image/transforms.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/base.hpp"
#include "image/text_layout.hpp"

namespace parvex_lib::image {
namespace {

// Distance of a corner-placed box from the image's edges.
constexpr std::uint32_t kMargin = 10;
// Space between neighbouring tiles.
constexpr std::uint32_t kTileGap = 20;

float clamped_opacity(float opacity) {
  return std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
}

// round(x / 255) for 0 ≤ x ≤ 255 × 255.
constexpr std::uint32_t div255(std::uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Lays the colour `src` with alpha `sa` (straight, 0..255) over the pixel
// `px` (straight RGBA), "source over" in premultiplied terms:
//   A = sa·255 + da·(255 − sa)                      (result alpha × 255)
//   c = (sc·sa·255 + dc·da·(255 − sa)) / A          (back to straight)
//   a = A / 255
// each rounded to nearest. Over an opaque pixel this is
// c = (sc·sa + dc·(255 − sa)) / 255 and the alpha stays 255. With sa = 0
// the pixel is left exactly as it was.
inline void blend_over(std::uint8_t* px, const std::uint8_t* src, std::uint32_t sa) {
  if (sa == 0)
    return;
  const std::uint32_t da = px[3];
  if (da == 255) {
    for (int c = 0; c < 3; ++c)
      px[c] = static_cast<std::uint8_t>(div255(src[c] * sa + px[c] * (255 - sa)));
    return;
  }
  const std::uint32_t dst_weight = da * (255 - sa);
  const std::uint32_t total = sa * 255 + dst_weight;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t sum = src[c] * sa * 255 + px[c] * dst_weight;
    px[c] = static_cast<std::uint8_t>((2 * sum + total) / (2 * total));
  }
  px[3] = static_cast<std::uint8_t>(div255(total));
}

// The line's coverage as runs of covered pixels per row, so that painting
// a tile visits only the pixels the glyphs touch, not the whole box.
struct CoverageRun {
  std::uint32_t begin = 0;  // first column within the box
  std::uint32_t end = 0;    // one past the last
};
struct CoverageRows {
  std::vector<std::uint8_t> mask;  // width × height, row by row
  std::uint32_t width = 0;
  std::vector<std::vector<CoverageRun>> runs;  // one list per row
};

CoverageRows coverage_rows(std::vector<std::uint8_t> mask, Size area) {
  CoverageRows rows{std::move(mask), area.width, {}};
  rows.runs.resize(area.height);
  for (std::uint32_t y = 0; y < area.height; ++y) {
    const std::uint8_t* row = rows.mask.data() + std::size_t{y} * area.width;
    for (std::uint32_t x = 0; x < area.width;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const std::uint32_t begin = x;
      while (x < area.width && row[x] != 0)
        ++x;
      rows.runs[y].push_back({begin, x});
    }
  }
  return rows;
}

// The text's colour over `rect`, as much as the coverage (whose (0, 0) lies
// at `origin`) says.
void paint_text(Raster& img, const PixelRect& rect, Origin origin, const CoverageRows& cover,
                Rgba color, const std::array<std::uint8_t, 256>& alpha_of) {
  const std::uint8_t src[3] = {color.r, color.g, color.b};
  const std::uint32_t first = rect.x_begin - origin.x;
  const std::uint32_t last = rect.x_end - origin.x;
  for (std::uint32_t y = rect.y_begin; y < rect.y_end; ++y) {
    std::uint8_t* out = img.row8(y) + std::size_t{origin.x} * 4;
    const std::size_t row = y - origin.y;
    const std::uint8_t* mask = cover.mask.data() + row * cover.width;
    for (const CoverageRun& run : cover.runs[row]) {
      const std::uint32_t end = std::min(run.end, last);
      for (std::uint32_t x = std::max(run.begin, first); x < end; ++x)
        blend_over(out + std::size_t{x} * 4, src, alpha_of[mask[x]]);
    }
  }
}

// Lays the mark over `rect`; the mark's pixel for base (x, y) is
// (x − x0, y − y0), its alpha taken through `alpha_of`.
void paint_mark(Raster& img, const PixelRect& rect, Origin origin, const Raster& mark,
                const std::array<std::uint8_t, 256>& alpha_of) {
  for (std::uint32_t y = rect.y_begin; y < rect.y_end; ++y) {
    std::uint8_t* out = img.row8(y) + std::size_t{rect.x_begin} * 4;
    const std::uint8_t* in = mark.row8(y - origin.y) + std::size_t{rect.x_begin - origin.x} * 4;
    for (std::uint32_t n = rect.x_end - rect.x_begin; n > 0; --n, out += 4, in += 4)
      blend_over(out, in, alpha_of[in[3]]);
  }
}

// A coverage or mark alpha v becomes round(v × scale).
std::array<std::uint8_t, 256> alpha_table(double scale) {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t v = 0; v < table.size(); ++v)
    table[v] = static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * scale));
  return table;
}

// The clipped rectangles of every placed box; only the non-empty ones.
struct Placed {
  Origin origin;
  PixelRect rect;
};
std::vector<Placed> placed_boxes(Size image, Size box, std::string_view position) {
  std::vector<Placed> placed;
  for (Origin origin : place_boxes(image, box, position)) {
    const PixelRect rect = clip_box(image, box, origin);
    if (!rect.empty())
      placed.push_back({origin, rect});
  }
  return placed;
}

// Draws the laid-out line in each of its placed boxes.
void paint_line(Raster& rgba, const TextLine& line, Rgba color, std::string_view position) {
  const Size size{rgba.width(), rgba.height()};
  const std::vector<Placed> placed = placed_boxes(size, line.box, position);
  if (placed.empty() || color.a == 0)
    return;
  // Every box starts inside the image, so no more of the line than the
  // image's own width and height ever shows.
  const Size area{std::min(line.box.width, size.width), std::min(line.box.height, size.height)};
  const CoverageRows cover = coverage_rows(render_coverage(line, area), area);
  const auto alpha_of = alpha_table(color.a / 255.0);
  for (const Placed& p : placed)
    paint_text(rgba, p.rect, p.origin, cover, color, alpha_of);
}

}  // namespace

std::vector<Origin> place_boxes(Size image, Size box, std::string_view position) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  if (position == "top-left") {
    return {{kMargin, kMargin}};
  }
  if (position == "bottom-right") {
    return {{w - box.width - kMargin, h - box.height - kMargin}};
  }
  if (position != "tile") {
    return {{(w - box.width) / 2, (h - box.height) / 2}};
  }
  const std::uint32_t sx = std::max<std::uint32_t>(box.width + kTileGap, 1);
  const std::uint32_t sy = std::max<std::uint32_t>(box.height + kTileGap, 1);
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

std::expected<Raster, std::string> watermark(Raster img, const TextWatermark& text) {
  const Rgba color = srgb_to_profile(parse_color(text.color), text.profile);
  Raster rgba = as_rgba8(std::move(img));
  if (text.text.empty() || text.font_size == 0)
    return rgba;
  if (text.font_size > kMaxFontSize)
    return std::unexpected(fmt::format("水印字号过大: {} (最大 {})", text.font_size, kMaxFontSize));
  const platform::FontFile font = TRY(watermark_font(text.font));
  const TextLine line = TRY(lay_out_text(text.text, font, text.font_size));
  paint_line(rgba, line, color, text.position);
  return rgba;
}

Raster image_watermark(Raster base, const Raster& mark, std::string_view position, float opacity) {
  const Raster mark_rgba = mark.layout() == Layout::Rgba8 ? Raster{} : as_rgba8(mark);
  const Raster& m = mark.layout() == Layout::Rgba8 ? mark : mark_rgba;
  const Size box{m.width(), m.height()};
  const Size size{base.width(), base.height()};
  Raster rgba = as_rgba8(std::move(base));
  const auto alpha_of = alpha_table(clamped_opacity(opacity));
  for (const Placed& p : placed_boxes(size, box, position))
    paint_mark(rgba, p.rect, p.origin, m, alpha_of);
  return rgba;
}

}  // namespace parvex_lib::image
