#pragma once

// Pixel transforms of the image chain and the two watermarks.
//
//   Raster img = ...decoded...;
//   img = resize(std::move(img), 1920, std::nullopt, Aspect::Keep);  // 4000×3000 → 1920×1440
//   img = rotate(std::move(img), 90.0f);                             // quarter turn clockwise
//   img = border(std::move(img), 4, "#22D3EE");                      // now 8-bit RGBA
//
// Every transform takes the current image by value and returns the new one;
// none can fail. Resize, rotate and crop keep the layout. Round corners (with
// an effective radius above 0), border (with a width above 0) and both
// watermarks turn the image into 8-bit RGBA first; round corners and border
// set pixels without reading them, the watermarks are laid over them.
// Loading the picture of an image watermark is the caller's job:
// it decodes the file as it decodes an input and hands over the raster, so
// that a load failure ends the file before anything is painted.

#include "image/raster.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex_lib::image {

// One 8-bit RGBA pixel value; alpha 255 is opaque.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Reads "#RRGGBB" or "#RRGGBBAA" (any number of leading '#', hex digits of
// either case, each pair with an optional leading '+'). A text shorter than
// six bytes after the '#'s gives half-transparent white (255, 255, 255, 128);
// a pair that is not a hex number gives 255 for its channel; a missing alpha
// pair gives 255; bytes after the eighth are ignored. Never fails.
Rgba parse_color(std::string_view text);

// Whether a resize keeps the image's proportions.
enum class Aspect { Stretch, Keep };

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size a resize of a `current` image gives. With neither dimension given
// the size is unchanged. A missing dimension stands for the current one.
// Stretch gives exactly width × height; Keep scales both sides by the smaller
// of the two ratios (in double precision; a ratio that is not a number is
// skipped) and drops the fractions, so giving one dimension never enlarges.
Size resize_target(Size current, std::optional<std::uint32_t> width,
                   std::optional<std::uint32_t> height, Aspect aspect);

// Resamples `img` to exactly `target` with the Lanczos3 kernel, separably,
// keeping the layout. Colour is filtered premultiplied by alpha (in the
// layout's own sample size) and divided again after, so a transparent
// pixel's colour never bleeds into its neighbours; channels are otherwise
// independent. Edges repeat the border pixels; 8- and 16-bit results are
// rounded to nearest and clamped, float results are not clamped. A zero
// target dimension gives an empty raster; an empty source gives a
// zero-filled raster of the target size.
Raster resample_lanczos3(const Raster& img, Size target);

// resample_lanczos3 of an image whose last column and row stand for only
// part of a pixel: its content spans `span_width` × `span_height` pixels
// (each between 1 and its size), as a JPEG reduced while it is decoded does
// when its sides are not a multiple of the reduction.
Raster resample_lanczos3_spanning(Raster img, Size target, double span_width, double span_height);

// The pixel count of the largest raster resample_lanczos3 makes for a
// `source` image: its result, or the intermediate of its first pass when
// both sides change. What a caller checks against its memory limit first.
std::uint64_t resample_peak_pixels(Size source, Size target);

// The resize op: resize_target, then resample_lanczos3 unless the size
// stays the same (an unchanged size returns the image untouched).
Raster resize(Raster img, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
              Aspect aspect);

// The rotation the op performs for `degrees`: rounded half away from zero,
// saturated to int32 (NaN gives 0), remainder by 360 with the dividend's
// sign. Returns 90, 180, 270, or 0 for every other value (no rotation).
int effective_rotation(float degrees);

// The rotate op: 90 is a quarter turn clockwise (pixel (x, y) goes to
// (H − 1 − y, x)), 180 a half turn, 270 a quarter turn counter-clockwise;
// any other angle, including every negative one, leaves the image as it is.
Raster rotate(Raster img, float degrees);

// The crop op: the origin is clamped into the image and the size to what is
// left from the origin; a zero size or an origin at the edge gives an empty
// raster (never "the whole image"). Keeps the layout.
Raster crop(const Raster& img, std::uint32_t x, std::uint32_t y, std::uint32_t width,
            std::uint32_t height);

// The round-corner op: r = min(radius, W / 2, H / 2); with r = 0 the image is
// returned unchanged in its layout. Otherwise the image becomes 8-bit RGBA
// and, in each corner's r × r square, every pixel whose distance (r − x, r − y)
// from the circle centre exceeds r becomes transparent black. Hard edge.
Raster round_corner(Raster img, std::uint32_t radius);

// The border op: with width 0 the image is returned unchanged. Otherwise the
// image becomes 8-bit RGBA and a band of min(width, 50) pixels inside its
// edges is set to parse_color(color), all four channels replaced. The size
// does not change; an image smaller than two bands is painted entirely.
Raster border(Raster img, std::uint32_t width, std::string_view color);

// A watermark's top-left pixel on the base image.
struct Origin {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Where boxes of size `box` go on an image of size `image` for `position`,
// compared exactly: "top-left" one box at (10, 10); "bottom-right" one at
// (W − BW − 10, H − BH − 10); "tile" a grid from (0, 0) with steps BW + 20 and
// BH + 20 (a step of 0 counts as 1) while the origin lies inside the image;
// anything else one box centred, halves rounded down. Arithmetic wraps in
// unsigned 32 bits, so a box that does not fit lands far outside the image.
std::vector<Origin> place_boxes(Size image, Size box, std::string_view position);

// The pixels a box at `origin` covers after clipping to the image: columns
// [x0, min(x0 + BW, W)) and rows [y0, min(y0 + BH, H)); empty when the origin
// is not below those bounds.
struct PixelRect {
  std::uint32_t x_begin = 0;
  std::uint32_t x_end = 0;
  std::uint32_t y_begin = 0;
  std::uint32_t y_end = 0;
  bool empty() const { return x_begin >= x_end || y_begin >= y_end; }
};
PixelRect clip_box(Size image, Size box, Origin origin);

// What a text watermark draws: `text` (UTF-8, one line) at `font_size`
// pixels per em in the font of the family `font` (empty: the default font,
// which covers Chinese and Latin script), in parse_color(color), whose alpha
// is the text's opacity, placed by place_boxes at `position`.
struct TextWatermark {
  std::string_view text;
  std::uint32_t font_size = 0;
  std::string_view color;
  std::string_view position;
  std::string_view font;
  // The ICC profile of the image's pixels, into which the colour (sRGB) is
  // converted before painting; empty for sRGB.
  std::string_view profile{};
};

// The text watermark. The box is the shaped text's extent: the sum of the
// glyph advances, rounded up to whole pixels, by the font's line height
// (ascender − descender) at that size. In each placed box the glyphs'
// anti-aliased coverage times the colour's alpha is laid over the image
// ("source over"); glyph parts beyond the box, and boxes beyond the image,
// are cut off. An empty text or a font size of 0 paints nothing. An unknown
// family falls back to the default font with a warning in the log. Always
// turns the image into 8-bit RGBA; fails, with a text for the file's
// result, only when no font can be loaded or the font size is above
// 4096.
std::expected<Raster, std::string> watermark(Raster img, const TextWatermark& text);

// The image watermark over an already decoded `mark`: the mark (as 8-bit
// RGBA, unscaled) is placed by place_boxes and each of its pixels is laid
// over the covered base pixel ("source over", in premultiplied terms) with
// its alpha multiplied by opacity (clamped to 0..1) and rounded. Transparent
// mark pixels, and an opacity of 0, leave the base as it was. Always
// returns 8-bit RGBA.
Raster image_watermark(Raster base, const Raster& mark, std::string_view position, float opacity);

}  // namespace parvex_lib::image
