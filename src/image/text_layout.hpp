#pragma once

// One line of text in a font at a pixel size, for the text watermark:
// shaped by HarfBuzz (its own OpenType functions, from the font file's
// bytes) and drawn by FreeType, anti-aliased.
//
//   auto font = watermark_font("");                   // the default font
//   auto line = lay_out_text("Parvex 水印", *font, 24);
//   line->box;                                        // advance width × line height
//   std::vector<std::uint8_t> mask = render_coverage(*line, line->box);
//
// Fonts are loaded and glyphs rasterised once per (font file, face, size)
// in a process-wide cache shared by the threads of a run, so that each file
// of a run only shapes its text and copies glyphs.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/transforms.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::image {

// The largest font size a text watermark draws, in pixels: a glyph is
// rasterised whole and kept, so an unbounded size would be unbounded memory.
inline constexpr std::uint32_t kMaxFontSize = 4096;

// One rasterised glyph: 8-bit coverage, 0 none to 255 full.
struct GlyphBitmap {
  int left = 0;  // columns from the pen position to the bitmap's first column
  int top = 0;   // rows from the baseline up to the bitmap's first row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> coverage;  // width × height, row by row
};

// A glyph placed in the line's box: its bitmap's first column and row,
// which may lie outside the box (a glyph overhanging its advance).
struct PlacedGlyph {
  int x = 0;
  int y = 0;
  const GlyphBitmap* bitmap = nullptr;
};

class SizedFont;

// A shaped line. The box is the sum of the advances (rounded up to whole
// pixels) by the font's line height at that size (ascender − descender);
// the baseline lies `ascender` rows below the box's top.
struct TextLine {
  Size box;
  std::vector<PlacedGlyph> glyphs;
  std::shared_ptr<const SizedFont> font;  // keeps the glyph bitmaps alive
};

// The font of a text watermark whose "font" is `family`: the installed
// font of that family; for an empty or unknown family the default font
// (an unknown one is logged as a warning). Fails with
// "水印字体加载失败: ..." when not even a default font is installed.
// Answers are kept for the life of the process.
std::expected<platform::FontFile, std::string> watermark_font(std::string_view family);

// Shapes `text` (UTF-8; invalid bytes shape as the replacement character)
// with `font` at `size` pixels per em, 1 to kMaxFontSize. Fails with
// "水印字体加载失败: ..." when the file cannot be read or is not a font.
std::expected<TextLine, std::string> lay_out_text(std::string_view text,
                                                  const platform::FontFile& font,
                                                  std::uint32_t size);

// The line's coverage over the top-left `area` of its box (area ≤ box),
// width × height bytes row by row; glyph parts outside the area are cut
// off, and where glyphs overlap the larger coverage wins.
std::vector<std::uint8_t> render_coverage(const TextLine& line, Size area);

}  // namespace parvex_lib::image
