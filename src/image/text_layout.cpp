// Shaping with HarfBuzz and glyphs from FreeType, kept per (font file, face,
// size) for the life of the process.

#include "image/text_layout.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fmt/format.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "base/base.hpp"
#include "diagnostics/diagnostics.hpp"

namespace parvex_lib::image {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "parvex_lib::image";
// Sized fonts kept at once; the least recently used one beyond goes (its
// glyphs live on while a line laid out with it does).
constexpr std::size_t kKeptFonts = 8;

std::string load_failure(std::string_view detail) {
  return fmt::format("水印字体加载失败: {}", detail);
}

std::string freetype_failure(const platform::FontFile& font, FT_Error error) {
  const char* text = FT_Error_String(error);
  return load_failure(
      fmt::format("{}: {}", platform::path_to_utf8(font.path),
                  text ? std::string(text) : fmt::format("FreeType 错误 {}", error)));
}

// A 26.6 fixed-point length to whole pixels, halves up.
int round_26_6(std::int64_t v) {
  return static_cast<int>((v + 32) >> 6);
}

// Row `y` of a FreeType bitmap, whichever way its rows run.
const std::uint8_t* bitmap_row(const FT_Bitmap& b, unsigned y) {
  if (b.pitch >= 0)
    return b.buffer + static_cast<std::size_t>(y) * static_cast<unsigned>(b.pitch);
  return b.buffer + static_cast<std::size_t>(b.rows - 1 - y) * static_cast<unsigned>(-b.pitch);
}

// The glyph `id` as 8-bit coverage; a glyph FreeType cannot draw is empty.
GlyphBitmap rasterise(FT_Face face, unsigned id) {
  GlyphBitmap g;
  // Light hinting only moves outlines vertically, so the drawn glyphs keep
  // the unhinted advances HarfBuzz places them by.
  if (FT_Load_Glyph(face, id, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0 ||
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
    return g;
  const FT_Bitmap& b = face->glyph->bitmap;
  if (b.pixel_mode != FT_PIXEL_MODE_GRAY || b.width == 0 || b.rows == 0)
    return g;
  g.left = face->glyph->bitmap_left;
  g.top = face->glyph->bitmap_top;
  g.width = b.width;
  g.height = b.rows;
  g.coverage.resize(std::size_t{b.width} * b.rows);
  for (unsigned y = 0; y < b.rows; ++y)
    std::memcpy(g.coverage.data() + std::size_t{y} * b.width, bitmap_row(b, y), b.width);
  return g;
}

}  // namespace

// One face of a font file at one pixel size: HarfBuzz shapes with it,
// FreeType draws its glyphs, and the drawn glyphs are kept.
class SizedFont {
 public:
  SizedFont() = default;
  SizedFont(const SizedFont&) = delete;
  SizedFont& operator=(const SizedFont&) = delete;
  ~SizedFont() {
    if (m_font)
      hb_font_destroy(m_font);
    if (m_face)
      FT_Done_Face(m_face);
    if (m_library)
      FT_Done_FreeType(m_library);
  }

  // Opens `font` at `size` over the file's `bytes`, which it keeps.
  static std::expected<std::shared_ptr<SizedFont>, std::string> open(
      std::shared_ptr<const std::string> bytes, const platform::FontFile& font,
      std::uint32_t size) {
    auto sized = std::make_shared<SizedFont>();
    sized->m_bytes = std::move(bytes);
    TRY_VOID(sized->open_freetype(font, size));
    sized->open_harfbuzz(font, size);
    return sized;
  }

  const std::shared_ptr<const std::string>& bytes() const { return m_bytes; }

  // Shapes `text` into a line; the line holds `self` so that its glyphs
  // stay alive.
  TextLine lay_out(std::string_view text, std::shared_ptr<SizedFont> self) {
    hb_buffer_t* buffer = hb_buffer_create();
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    hb_buffer_add_utf8(buffer, text.data(), length, 0, length);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(m_font, buffer, nullptr, 0);
    TextLine line = place_glyphs(buffer);
    hb_buffer_destroy(buffer);
    line.font = std::move(self);
    return line;
  }

 private:
  std::expected<void, std::string> open_freetype(const platform::FontFile& font,
                                                 std::uint32_t size) {
    if (FT_Error e = FT_Init_FreeType(&m_library))
      return std::unexpected(freetype_failure(font, e));
    const auto* data = reinterpret_cast<const FT_Byte*>(m_bytes->data());
    if (FT_Error e = FT_New_Memory_Face(m_library, data, static_cast<FT_Long>(m_bytes->size()),
                                        font.face_index, &m_face))
      return std::unexpected(freetype_failure(font, e));
    if (FT_Error e = FT_Set_Pixel_Sizes(m_face, 0, size))
      return std::unexpected(freetype_failure(font, e));
    // For outline fonts FreeType rounds these outwards to whole pixels.
    const FT_Size_Metrics& m = m_face->size->metrics;
    m_ascender = round_26_6(m.ascender);
    m_line_height = static_cast<std::uint32_t>(std::max(0, round_26_6(m.ascender - m.descender)));
    return {};
  }

  // HarfBuzz reads the same bytes with its own OpenType functions, scaled
  // so that positions come out in 26.6 pixels.
  void open_harfbuzz(const platform::FontFile& font, std::uint32_t size) {
    hb_blob_t* blob = hb_blob_create(m_bytes->data(), static_cast<unsigned>(m_bytes->size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(font.face_index));
    m_font = hb_font_create(face);
    hb_ot_font_set_funcs(m_font);
    const int scale = static_cast<int>(size) * 64;
    hb_font_set_scale(m_font, scale, scale);
    // Shared by the run's threads, which shape with it at the same time.
    hb_font_make_immutable(m_font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }

  TextLine place_glyphs(hb_buffer_t* buffer) {
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    TextLine line;
    line.glyphs.reserve(count);
    std::int64_t pen = 0;
    auto glyphs = m_glyphs.lock();
    for (unsigned i = 0; i < count; ++i) {
      const GlyphBitmap* g = glyph(*glyphs, info[i].codepoint);
      if (!g->coverage.empty())
        line.glyphs.push_back({round_26_6(pen + pos[i].x_offset) + g->left,
                               m_ascender - round_26_6(pos[i].y_offset) - g->top, g});
      pen += pos[i].x_advance;
    }
    const std::int64_t width = (std::max<std::int64_t>(pen, 0) + 63) >> 6;
    line.box = {static_cast<std::uint32_t>(std::min<std::int64_t>(width, UINT32_MAX)),
                m_line_height};
    return line;
  }

  using GlyphMap = std::unordered_map<unsigned, std::unique_ptr<GlyphBitmap>>;

  // The kept bitmap of glyph `id`, drawn on first use. The map owns each
  // bitmap through a pointer, so bitmaps stay where they are as it grows.
  const GlyphBitmap* glyph(GlyphMap& glyphs, unsigned id) {
    auto& slot = glyphs[id];
    if (!slot)
      slot = std::make_unique<GlyphBitmap>(rasterise(m_face, id));
    return slot.get();
  }

  std::shared_ptr<const std::string> m_bytes;
  FT_Library m_library = nullptr;
  FT_Face m_face = nullptr;  // used only under m_glyphs' lock
  hb_font_t* m_font = nullptr;
  int m_ascender = 0;
  std::uint32_t m_line_height = 0;
  Guarded<GlyphMap> m_glyphs;
};

namespace {

struct FontKey {
  fs::path::string_type path;
  int face = 0;
  std::uint32_t size = 0;
  friend auto operator<=>(const FontKey&, const FontKey&) = default;
};

struct CachedFont {
  std::shared_ptr<SizedFont> font;
  std::uint64_t last_use = 0;
};

struct FontCache {
  std::map<FontKey, CachedFont> fonts;
  std::uint64_t clock = 0;

  // The bytes of `path` when a kept font of another size already holds them.
  std::shared_ptr<const std::string> bytes_of(const fs::path::string_type& path) const {
    for (const auto& [key, cached] : fonts)
      if (key.path == path)
        return cached.font->bytes();
    return nullptr;
  }

  void drop_least_recent() {
    while (fonts.size() > kKeptFonts) {
      auto oldest = std::min_element(fonts.begin(), fonts.end(), [](const auto& a, const auto& b) {
        return a.second.last_use < b.second.last_use;
      });
      fonts.erase(oldest);
    }
  }
};

Guarded<FontCache>& font_cache() {
  static Guarded<FontCache> cache;
  return cache;
}

std::expected<std::shared_ptr<const std::string>, std::string> read_font_file(
    const platform::FontFile& font) {
  auto bytes = platform::read_file(font.path);
  if (!bytes)
    return std::unexpected(load_failure(bytes.error().display()));
  return std::make_shared<const std::string>(std::move(*bytes));
}

// The kept font for `font` at `size`, opened on first use. Loading happens
// under the cache's lock, so threads that ask for the same font at once
// load it once.
std::expected<std::shared_ptr<SizedFont>, std::string> sized_font(const platform::FontFile& font,
                                                                  std::uint32_t size) {
  auto cache = font_cache().lock();
  const FontKey key{font.path.native(), font.face_index, size};
  auto found = cache->fonts.find(key);
  if (found == cache->fonts.end()) {
    std::shared_ptr<const std::string> bytes = cache->bytes_of(key.path);
    if (!bytes)
      bytes = TRY(read_font_file(font));
    auto opened = TRY(SizedFont::open(std::move(bytes), font, size));
    found = cache->fonts.emplace(key, CachedFont{std::move(opened), 0}).first;
  }
  found->second.last_use = ++cache->clock;
  std::shared_ptr<SizedFont> result = found->second.font;
  cache->drop_least_recent();
  return result;
}

// Family names already looked up, and the font each stands for.
Guarded<std::map<std::string, platform::FontFile, std::less<>>>& resolved_fonts() {
  static Guarded<std::map<std::string, platform::FontFile, std::less<>>> resolved;
  return resolved;
}

std::expected<platform::FontFile, std::string> find_watermark_font(std::string_view family) {
  if (auto found = platform::find_font(family))
    return *found;
  auto fallback = family.empty() ? std::nullopt : platform::find_font("");
  if (!fallback)
    return std::unexpected(load_failure("没有找到可用的字体"));
  diagnostics::log(diagnostics::Level::Warn, kTarget,
                   fmt::format("没有找到水印字体 \"{}\"，改用默认字体 {}", family,
                               platform::path_to_utf8(fallback->path)));
  return *fallback;
}

}  // namespace

std::expected<platform::FontFile, std::string> watermark_font(std::string_view family) {
  {
    auto resolved = resolved_fonts().lock();
    if (auto it = resolved->find(family); it != resolved->end())
      return it->second;
  }
  // Not looked up under the lock: fontconfig may take a while on a cold
  // cache, and other families need not wait for it.
  platform::FontFile font = TRY(find_watermark_font(family));
  resolved_fonts().lock()->emplace(std::string(family), font);
  return font;
}

std::expected<TextLine, std::string> lay_out_text(std::string_view text,
                                                  const platform::FontFile& font,
                                                  std::uint32_t size) {
  std::shared_ptr<SizedFont> sized = TRY(sized_font(font, size));
  SizedFont& shaper = *sized;
  return shaper.lay_out(text, std::move(sized));
}

std::vector<std::uint8_t> render_coverage(const TextLine& line, Size area) {
  std::vector<std::uint8_t> mask(std::size_t{area.width} * area.height, 0);
  const auto w = static_cast<std::int64_t>(area.width);
  const auto h = static_cast<std::int64_t>(area.height);
  for (const PlacedGlyph& p : line.glyphs) {
    const GlyphBitmap& g = *p.bitmap;
    const std::int64_t x_begin = std::max<std::int64_t>(p.x, 0);
    const std::int64_t x_end = std::min<std::int64_t>(std::int64_t{p.x} + g.width, w);
    const std::int64_t y_begin = std::max<std::int64_t>(p.y, 0);
    const std::int64_t y_end = std::min<std::int64_t>(std::int64_t{p.y} + g.height, h);
    for (std::int64_t y = y_begin; y < y_end; ++y) {
      const std::uint8_t* in = g.coverage.data() + (y - p.y) * g.width;
      std::uint8_t* out = mask.data() + y * w;
      for (std::int64_t x = x_begin; x < x_end; ++x)
        out[x] = std::max(out[x], in[x - p.x]);
    }
  }
  return mask;
}

}  // namespace parvex_lib::image
