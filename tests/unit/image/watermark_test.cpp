// The placement rule and both watermarks, checked pixel by pixel and
// against golden images.
//
// Golden images live in tests/data/watermark. The text goldens are drawn
// with the default font of a Linux machine set up by scripts/setup
// (WenQuanYi Micro Hei); elsewhere those cases skip. To draw them anew, after
// a deliberate change to the output or a new FreeType, run
//   PARVEX_UPDATE_GOLDENS=1 build/<dir>/tests/parvex_unit_tests --gtest_filter='*Golden*'
// and look at the written PNG files before committing them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "image/codec.hpp"
#include "image/image.hpp"
#include "image/text_layout.hpp"
#include "image/transforms.hpp"
#include "support/temp_dir.hpp"
#include "unit/image/transform_fixtures.hpp"

namespace parvex_lib::image {
namespace {

using testing::coded_raster;
using testing::filled_raster;
using testing::rgba_at;
using testing::same_pixels;
using Px = std::array<std::uint8_t, 4>;
namespace fs = std::filesystem;

// ---- shared helpers -------------------------------------------------------

// A smooth opaque RGB background, so that blending shows in every pixel.
Raster gradient(std::uint32_t w, std::uint32_t h) {
  Raster img = Raster::make(Layout::Rgb8, w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = img.row8(y) + std::size_t{x} * 3;
      px[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));
      px[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u));
      px[2] = 128;
    }
  }
  return img;
}

Raster one_colour(std::uint32_t w, std::uint32_t h, Px colour) {
  Raster img = Raster::make(Layout::Rgba8, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      std::memcpy(img.row8(y) + std::size_t{x} * 4, colour.data(), 4);
  return img;
}

bool updating_goldens() {
  const char* v = std::getenv("PARVEX_UPDATE_GOLDENS");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

fs::path golden_path(std::string_view name) {
  return fs::path(PARVEX_TEST_DATA_DIR) / "watermark" / (std::string(name) + ".png");
}

// Compares `got` (8-bit RGBA or RGB) with the golden image `name`. The
// tolerance absorbs rasteriser and codec releases that round an edge pixel
// differently: at least 99% of the samples within 2 of the golden, none
// further off than 64. With PARVEX_UPDATE_GOLDENS set, writes `got` as the
// new golden instead.
void expect_golden(const Raster& got, std::string_view name) {
  const fs::path path = golden_path(name);
  if (updating_goldens()) {
    fs::create_directories(path.parent_path());
    parvex_test::write_text(path, *encode_png(got));
    return;
  }
  auto golden = decode_image_file(path);
  ASSERT_TRUE(golden.has_value()) << path << ": " << golden.error()
                                  << " (PARVEX_UPDATE_GOLDENS=1 draws it)";
  const Raster want = to_rgba8(*golden);
  const Raster have = to_rgba8(got);
  ASSERT_EQ(have.width(), want.width()) << name;
  ASSERT_EQ(have.height(), want.height()) << name;
  std::size_t off = 0;
  int worst = 0;
  const auto a = have.bytes();
  const auto b = want.bytes();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(int{a[i]} - int{b[i]});
    off += d > 2 ? 1 : 0;
    worst = std::max(worst, d);
  }
  EXPECT_LE(off * 100, a.size()) << name << ": " << off << " samples differ by more than 2";
  EXPECT_LE(worst, 64) << name;
}

// ---- placement ------------------------------------------------------------

TEST(Placement, OriginsFollowThePositionWord) {
  struct Case {
    Size image;
    Size box;
    std::string position;
    std::vector<Origin> want;
  };
  const Case cases[] = {
      {{100, 100}, {24, 24}, "top-left", {{10, 10}}},
      {{1000, 800}, {24, 24}, "bottom-right", {{966, 766}}},
      {{1000, 800}, {24, 24}, "center", {{488, 388}}},
      {{1001, 801}, {24, 24}, "", {{488, 388}}},
      {{1000, 800}, {24, 24}, "Center", {{488, 388}}},
      {{1000, 800}, {24, 24}, "bottom_right", {{488, 388}}},
      {{1000, 800}, {24, 24}, "Top-Left", {{488, 388}}},
      {{100, 100},
       {24, 24},
       "tile",
       {{0, 0}, {44, 0}, {88, 0}, {0, 44}, {44, 44}, {88, 44}, {0, 88}, {44, 88}, {88, 88}}},
      {{200, 100}, {50, 50}, "tile", {{0, 0}, {70, 0}, {140, 0}, {0, 70}, {70, 70}, {140, 70}}},
      {{30, 25}, {0, 0}, "tile", {{0, 0}, {20, 0}, {0, 20}, {20, 20}}},
      {{0, 10}, {5, 5}, "tile", {}},
      // A box that does not fit wraps far outside instead of moving.
      {{200, 200}, {300, 24}, "center", {{2147483598u, 88}}},  // (2^32 − 100) / 2
      {{20, 20}, {15, 5}, "bottom-right", {{4294967291u, 5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_boxes(c.image, c.box, c.position), c.want) << c.position;
  }
}

TEST(Placement, TileStepOfZeroCountsAsOne) {
  // BW + 20 wraps to 0 for the widest box.
  const auto origins = place_boxes({3, 1}, {4294967276u, 1}, "tile");
  EXPECT_EQ(origins, (std::vector<Origin>{{0, 0}, {1, 0}, {2, 0}}));
}

TEST(Placement, ClipCutsAtTheRightAndBottomEdges) {
  struct Case {
    Size image;
    Size box;
    Origin origin;
    PixelRect want;
    bool empty;
  };
  const Case cases[] = {
      {{100, 100}, {24, 24}, {88, 88}, {88, 100, 88, 100}, false},
      {{100, 100}, {24, 24}, {10, 10}, {10, 34, 10, 34}, false},
      {{200, 200}, {300, 24}, {10, 10}, {10, 200, 10, 34}, false},
      {{200, 200}, {300, 24}, {4294967246u, 88}, {4294967246u, 200, 88, 112}, true},
      {{100, 100}, {0, 24}, {50, 38}, {50, 50, 38, 62}, true},
  };
  for (const Case& c : cases) {
    const PixelRect r = clip_box(c.image, c.box, c.origin);
    EXPECT_EQ(r.x_begin, c.want.x_begin);
    EXPECT_EQ(r.x_end, c.want.x_end);
    EXPECT_EQ(r.y_begin, c.want.y_begin);
    EXPECT_EQ(r.y_end, c.want.y_end);
    EXPECT_EQ(r.empty(), c.empty);
  }
}

// ---- text layout ----------------------------------------------------------

// The default font, or a skip when the system has none.
#define REQUIRE_DEFAULT_FONT(font)      \
  const auto font = watermark_font(""); \
  if (!font)                            \
    GTEST_SKIP() << "no default font installed: " << font.error();

// Whether the default font is the one the text goldens were drawn with.
bool default_is_golden_font() {
  const auto standard = platform::find_font("");
  const auto golden = platform::find_font("WenQuanYi Micro Hei");
  return standard && golden && standard->path == golden->path &&
         standard->face_index == golden->face_index;
}

#define REQUIRE_GOLDEN_FONT()                                              \
  if (!default_is_golden_font())                                           \
    GTEST_SKIP() << "the text goldens are drawn with WenQuanYi Micro Hei " \
                    "(fonts-wqy-microhei), which is not this system's default font";

Size box_of(std::string_view text, const platform::FontFile& font, std::uint32_t size) {
  auto line = lay_out_text(text, font, size);
  EXPECT_TRUE(line.has_value()) << (line ? "" : line.error());
  return line ? line->box : Size{};
}

TEST(TextWatermarkLayout, BoxIsTheShapedAdvanceByTheLineHeight) {
  REQUIRE_DEFAULT_FONT(font);
  const Size ab = box_of("ab", *font, 24);
  const Size abab = box_of("abab", *font, 24);
  EXPECT_GT(ab.width, 0u);
  // Advances add up (each box rounds its sum up to a whole pixel once).
  EXPECT_LE(abab.width, 2 * ab.width);
  EXPECT_GE(abab.width + 1, 2 * ab.width);
  // The line height is the font's, whatever the text.
  EXPECT_EQ(box_of("", *font, 24).height, ab.height);
  EXPECT_EQ(box_of("\xE6\xB0\xB4", *font, 24).height, ab.height);  // 水
  EXPECT_EQ(box_of("", *font, 24).width, 0u);
  EXPECT_GE(ab.height, 24u);
  // Twice the size, twice the box (to the pixel the rounding may take).
  const Size big = box_of("ab", *font, 48);
  EXPECT_NEAR(big.width, 2.0 * ab.width, 2.0);
  EXPECT_NEAR(big.height, 2.0 * ab.height, 2.0);
}

TEST(TextWatermarkLayout, KnownBoxesInTheGoldenFont) {
  REQUIRE_GOLDEN_FONT();
  const auto font = watermark_font("");
  ASSERT_TRUE(font.has_value());
  // WenQuanYi Micro Hei: CJK ideographs advance one em; the line height is
  // its ascent + descent rounded outwards to whole pixels at each size (29
  // at 24 px, 30 at 25 px); Latin letters and the space are proportional,
  // and their sum is rounded up once.
  struct Case {
    std::string text;
    std::uint32_t size;
    Size box;
  };
  const Case cases[] = {
      // Each size written out as Size{...}: MinGW-w64's GCC 12 left the
      // brace-initialised ones in this table zero.
      {"\xE5\x9B\x9B\xE4\xB8\xAA\xE6\xB1\x89\xE5\xAD\x97", 24, Size{96, 29}},  // 四个汉字
      {"\xE5\x9B\x9B\xE4\xB8\xAA\xE6\xB1\x89\xE5\xAD\x97", 25, Size{100, 30}},
      {"ab", 24, Size{27, 29}},
      {"ab \xE6\xB0\xB4", 24, Size{58, 29}},  // "ab 水"
  };
  for (const Case& c : cases)
    EXPECT_EQ(box_of(c.text, *font, c.size), c.box) << c.text << " at " << c.size;
}

TEST(TextWatermarkLayout, AnUnknownFamilyFallsBackToTheDefaultWithAWarning) {
  REQUIRE_DEFAULT_FONT(standard);
  parvex_test::TempDir dir;
  diagnostics::DiagnosticBuffer buffer;
  std::expected<platform::FontFile, std::string> chosen;
  {
    auto guard = diagnostics::start_logging(dir.path(), buffer);
    ASSERT_TRUE(guard.has_value()) << guard.error();
    chosen = watermark_font("No Such Family 7f3a");
  }
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(chosen->path, standard->path);
  EXPECT_EQ(chosen->face_index, standard->face_index);
  auto list = buffer.lock();
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(list->entries[0].level, "WARN");
  EXPECT_NE(list->entries[0].message.find("No Such Family 7f3a"), std::string::npos)
      << list->entries[0].message;
}

TEST(TextWatermarkLayout, AFontFileThatIsNotAFontFails) {
  parvex_test::TempDir dir;
  parvex_test::write_text(dir / "broken.ttf", "not a font at all");
  const auto line = lay_out_text("ab", {dir / "broken.ttf", 0}, 24);
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(line.error().starts_with("水印字体加载失败: ")) << line.error();
  const auto missing = lay_out_text("ab", {dir / "missing.ttf", 0}, 24);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("水印字体加载失败: ")) << missing.error();
}

// ---- text watermark -------------------------------------------------------

Raster draw_text(Raster img, const TextWatermark& text) {
  auto out = watermark(std::move(img), text);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return out ? std::move(*out) : Raster{};
}

TEST(TextWatermark, PaintsTheColourInsideItsPlacedBoxesAndNowhereElse) {
  REQUIRE_DEFAULT_FONT(font);
  const std::string text = "Hg\xE6\xB0\xB4";  // Hg水
  const Px grey{50, 50, 50, 255};
  struct Case {
    std::string position;
    Size image;
    std::string text;
  };
  const Case cases[] = {
      {"top-left", {200, 120}, text},
      {"bottom-right", {200, 120}, text},
      {"center", {200, 120}, text},
      {"tile", {200, 120}, text},
      {"Center", {200, 120}, text},
      // Cut at the right edge: the line is far wider than the image.
      {"top-left", {100, 60}, std::string(40, 'W')},
      {"tile", {100, 60}, std::string(40, 'W')},
  };
  for (const Case& c : cases) {
    const Size box = box_of(c.text, *font, 20);
    std::vector<PixelRect> rects;
    for (Origin o : place_boxes(c.image, box, c.position))
      if (PixelRect r = clip_box(c.image, box, o); !r.empty())
        rects.push_back(r);
    ASSERT_FALSE(rects.empty()) << c.position;
    const Raster out = draw_text(one_colour(c.image.width, c.image.height, grey),
                                 {c.text, 20, "#FF0000", c.position, ""});
    std::vector<int> painted(rects.size(), 0);
    bool full = false;
    for (std::uint32_t y = 0; y < c.image.height; ++y) {
      for (std::uint32_t x = 0; x < c.image.width; ++x) {
        const Px px = rgba_at(out, x, y);
        if (px == grey)
          continue;
        // Red laid over grey: more red, less green and blue, still opaque.
        ASSERT_TRUE(px[0] >= 50 && px[1] <= 50 && px[1] == px[2] && px[3] == 255)
            << c.position << " " << x << "," << y;
        full = full || px == Px{255, 0, 0, 255};
        bool inside = false;
        for (std::size_t i = 0; i < rects.size(); ++i) {
          const PixelRect& r = rects[i];
          if (x >= r.x_begin && x < r.x_end && y >= r.y_begin && y < r.y_end) {
            inside = true;
            ++painted[i];
          }
        }
        ASSERT_TRUE(inside) << c.position << ": painted outside the boxes at " << x << "," << y;
      }
    }
    EXPECT_TRUE(full) << c.position << ": no pixel fully covered";
    for (std::size_t i = 0; i < rects.size(); ++i)
      EXPECT_GT(painted[i], 0) << c.position << ": box " << i << " left empty";
  }
}

TEST(TextWatermark, TheColoursAlphaIsTheTextsOpacity) {
  REQUIRE_DEFAULT_FONT(font);
  // Full coverage with alpha 128 over grey 50: round((255·128 + 50·127) / 255)
  // = 153 red, round(50·127 / 255) = 25 green and blue.
  const Raster out =
      draw_text(one_colour(120, 60, {50, 50, 50, 255}), {"HHH", 30, "#FF000080", "center", ""});
  Px reddest{0, 0, 0, 0};
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 120; ++x)
      if (rgba_at(out, x, y)[0] > reddest[0])
        reddest = rgba_at(out, x, y);
  EXPECT_EQ(reddest, (Px{153, 25, 25, 255}));
}

TEST(TextWatermark, DrawsOverTransparentPixelsAtTheTextsOwnAlpha) {
  REQUIRE_DEFAULT_FONT(font);
  const Raster out =
      draw_text(one_colour(120, 60, {0, 0, 0, 0}), {"HHH", 30, "#FF000080", "center", ""});
  int full = 0;
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 0; x < 120; ++x) {
      const Px px = rgba_at(out, x, y);
      // Over nothing the text keeps its own colour; only its alpha varies.
      ASSERT_TRUE(px == (Px{0, 0, 0, 0}) || (px[0] == 255 && px[1] == 0 && px[3] <= 128))
          << x << "," << y;
      full += px == Px{255, 0, 0, 128} ? 1 : 0;
    }
  }
  EXPECT_GT(full, 0);
}

TEST(TextWatermark, NothingToDrawStillConvertsToRgba) {
  const Raster img = coded_raster(Layout::Rgb16, 50, 40);
  struct Case {
    std::string text;
    std::uint32_t font_size;
    std::string color;
    std::string position;
  };
  const Case cases[] = {
      {"", 24, "#FFFFFF80", "center"},  // the editor's defaults
      {"ab", 0, "#FFFFFF", "top-left"},
      {"ab", 24, "#FFFFFF00", "top-left"},              // fully transparent
      {std::string(60, 'x'), 24, "#FFFFFF", "center"},  // wider than the image
      {std::string(60, 'x'), 24, "#FFFFFF", "bottom-right"},
  };
  for (const Case& c : cases) {
    if (!c.text.empty() && c.font_size > 0 && !platform::find_font(""))
      continue;  // these need a font to measure the box
    const Raster out = draw_text(img, {c.text, c.font_size, c.color, c.position, ""});
    EXPECT_TRUE(same_pixels(out, to_rgba8(img))) << c.text.size() << " " << c.position;
  }
}

TEST(TextWatermark, ASizeBeyondTheLimitFailsTheFile) {
  const auto out = watermark(filled_raster(Layout::Rgb8, 8, 8, 1), {"ab", 4097, "#FFF", "", ""});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "水印字号过大: 4097 (最大 4096)");
}

TEST(TextWatermark, AnUnknownFontDrawsLikeTheDefault) {
  REQUIRE_DEFAULT_FONT(font);
  const Raster base = gradient(120, 40);
  const Raster standard = draw_text(base, {"Ab 水", 20, "#FFFFFF", "center", ""});
  const Raster fallback =
      draw_text(base, {"Ab 水", 20, "#FFFFFF", "center", "No Such Family 7f3a"});
  EXPECT_TRUE(same_pixels(standard, fallback));
  EXPECT_FALSE(same_pixels(standard, to_rgba8(base)));
}

TEST(TextWatermark, ThreadsDrawingManySizesAtOnceDrawWhatOneThreadDraws) {
  REQUIRE_DEFAULT_FONT(font);
  // More sizes than the font cache keeps, so that fonts are dropped while
  // other threads still draw with them.
  const Raster base = gradient(120, 40);
  std::vector<Raster> want;
  for (std::uint32_t size = 10; size < 26; ++size)
    want.push_back(draw_text(base, {"Ab \xE6\xB0\xB4", size, "#FFFFFF", "center", ""}));
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::uint32_t i = 0; i < want.size(); ++i) {
          const std::uint32_t size = 10 + (i + static_cast<std::uint32_t>(t) * 5) % 16;
          auto out = watermark(base, {"Ab \xE6\xB0\xB4", size, "#FFFFFF", "center", ""});
          wrong[t] += !out || !same_pixels(*out, want[size - 10]) ? 1 : 0;
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(TextWatermark, TheFontFieldIsOptional) {
  struct Case {
    std::string json;
    std::string font;
  };
  const Case cases[] = {
      {R"({"type":"watermark","text":"a","font_size":24,"color":"#FFF","position":"center"})", ""},
      {R"({"type":"watermark","text":"a","font_size":24,"color":"#FFF","position":"center",
           "font":"Noto Sans CJK SC"})",
       "Noto Sans CJK SC"},
      {R"({"type":"watermark","text":"a","font_size":24,"color":"#FFF","position":"center",
           "font":null})",
       ""},
  };
  for (const Case& c : cases) {
    auto doc = json::parse(c.json);
    ASSERT_TRUE(doc.has_value());
    auto op = decode_image_op(*doc);
    ASSERT_TRUE(op.has_value()) << c.json;
    EXPECT_EQ(std::get<Watermark>(*op).font, c.font);
  }
  auto doc = json::parse(R"({"type":"watermark","text":"a","font_size":24,"color":"#FFF",
                             "position":"center","font":3})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_FALSE(decode_image_op(*doc).has_value());
}

TEST(TextWatermarkGolden, MatchesTheGoldenImages) {
  REQUIRE_GOLDEN_FONT();
  struct Case {
    std::string name;
    TextWatermark text;
  };
  const Case cases[] = {
      {"text_latin", {"Parvex 2026", 20, "#FFFFFF", "center", ""}},
      {"text_cjk",
       {"\xE6\xB0\xB4\xE5\x8D\xB0\xE6\xB5\x8B\xE8\xAF\x95", 20, "#C00000", "top-left",
        ""}},  // 水印测试
      {"text_tiled", {"ab", 12, "#000000", "tile", ""}},
      {"text_alpha", {"Parvex \xE6\xB0\xB4\xE5\x8D\xB0", 18, "#0000FF80", "center", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_golden(draw_text(gradient(120, 40), c.text), c.name);
  }
}

// ---- image watermark ------------------------------------------------------

TEST(ImageWatermark, TilesTheMarkUnscaledAndCutAtTheEdges) {
  // An opaque mark is copied exactly, so every tile shows where it went.
  Raster mark = coded_raster(Layout::Rgba8, 50, 50);
  for (std::uint32_t y = 0; y < 50; ++y)
    for (std::uint32_t x = 0; x < 50; ++x)
      mark.row8(y)[std::size_t{x} * 4 + 3] = 255;
  const Raster base = filled_raster(Layout::Rgb8, 200, 100, 3);
  const Raster out = image_watermark(base, mark, "tile", 1.0f);
  ASSERT_EQ(out.layout(), Layout::Rgba8);
  const std::uint32_t starts_x[] = {0, 70, 140};
  const std::uint32_t starts_y[] = {0, 70};
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      Px want{3, 3, 3, 255};
      for (std::uint32_t sx : starts_x) {
        for (std::uint32_t sy : starts_y) {
          if (x >= sx && x < sx + 50 && y >= sy && y < sy + 50)
            want = rgba_at(mark, x - sx, y - sy);
        }
      }
      ASSERT_EQ(rgba_at(out, x, y), want) << x << "," << y;
    }
  }
}

TEST(ImageWatermark, EachMarkPixelIsLaidOverTheBase) {
  // A 1 × 1 mark centred on a 3 × 3 base: only the middle pixel may change.
  // Opaque base: c = round((mc·sa + bc·(255 − sa)) / 255) with
  // sa = round(mark alpha × opacity). Translucent base: premultiplied
  // "source over", then back to straight alpha.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Px base;
    Px mark;
    float opacity;
    Px want;
  };
  const Case cases[] = {
      {{100, 50, 200, 255}, {255, 255, 255, 255}, 0.5f, {178, 153, 228, 255}},
      {{100, 50, 200, 255}, {255, 255, 255, 255}, 1.0f, {255, 255, 255, 255}},
      {{100, 50, 200, 255}, {255, 255, 255, 255}, 1.5f, {255, 255, 255, 255}},
      {{100, 50, 200, 255}, {255, 255, 255, 255}, 0.0f, {100, 50, 200, 255}},
      {{100, 50, 200, 255}, {255, 255, 255, 255}, -0.2f, {100, 50, 200, 255}},
      {{100, 50, 200, 255}, {255, 255, 255, 255}, nan, {100, 50, 200, 255}},
      {{100, 50, 200, 255}, {255, 255, 255, 0}, 1.0f, {100, 50, 200, 255}},  // transparent
      {{100, 50, 200, 128}, {9, 9, 9, 0}, 1.0f, {100, 50, 200, 128}},
      {{0, 0, 255, 255}, {255, 0, 0, 128}, 1.0f, {128, 0, 127, 255}},
      {{0, 0, 0, 0}, {255, 255, 255, 255}, 0.5f, {255, 255, 255, 128}},
      {{0, 0, 255, 128}, {255, 0, 0, 255}, 0.5f, {170, 0, 85, 192}},
  };
  for (const Case& c : cases) {
    const Raster out =
        image_watermark(one_colour(3, 3, c.base), one_colour(1, 1, c.mark), "center", c.opacity);
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 3; ++x)
        EXPECT_EQ(rgba_at(out, x, y), (x == 1 && y == 1 ? c.want : c.base))
            << c.opacity << " at " << x << "," << y;
  }
}

TEST(ImageWatermark, OpacityZeroOrATransparentMarkLeavesTheImageAsItWas) {
  const Raster base = gradient(40, 30);
  Raster clear = coded_raster(Layout::Rgba8, 20, 10);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 20; ++x)
      clear.row8(y)[std::size_t{x} * 4 + 3] = 0;
  EXPECT_TRUE(same_pixels(image_watermark(base, coded_raster(Layout::Rgba8, 20, 10), "tile", 0.0f),
                          to_rgba8(base)));
  EXPECT_TRUE(same_pixels(image_watermark(base, clear, "tile", 1.0f), to_rgba8(base)));
}

TEST(ImageWatermark, LargerMarkThanBaseCentredPaintsNothing) {
  const Raster base = coded_raster(Layout::GreyAlpha16, 30, 20);
  const Raster out = image_watermark(base, filled_raster(Layout::Rgba8, 31, 5, 1), "center", 1.0f);
  EXPECT_TRUE(same_pixels(out, to_rgba8(base)));
}

// A 24 × 16 logo: an opaque orange disc with a soft rim on a transparent
// ground, and a half-transparent blue bar across it.
Raster logo() {
  Raster img = Raster::make(Layout::Rgba8, 24, 16);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 24; ++x) {
      std::uint8_t* px = img.row8(y) + std::size_t{x} * 4;
      const double d = std::hypot(x - 11.5, y - 7.5);
      const double edge = std::clamp(7.0 - d, 0.0, 1.0);
      const Px disc{240, 140, 20, static_cast<std::uint8_t>(std::lround(edge * 255))};
      const bool bar = y >= 6 && y < 10 && x >= 2 && x < 22;
      const Px pixel = bar ? Px{20, 60, 230, 128} : disc;
      std::memcpy(px, pixel.data(), 4);
    }
  }
  return img;
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

TEST(ImageWatermarkGolden, ALogoWithTransparencyOverPngAndJpegOutputs) {
  struct Case {
    std::string name;
    float opacity;
    std::string convert;  // the output format; none keeps the input's
  };
  const Case cases[] = {
      {"image_png_opacity_1", 1.0f, ""},
      {"image_png_opacity_0.5", 0.5f, ""},
      {"image_jpeg_opacity_1", 1.0f, "jpeg"},
      {"image_jpeg_opacity_0.5", 0.5f, "jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parvex_test::TempDir dir;
    parvex_test::write_text(dir / "logo.png", *encode_png(logo()));
    parvex_test::write_text(dir / "photo.png", *encode_png(gradient(64, 48)));
    std::string ops = R"([{"type":"image_watermark","position":"bottom-right","image_path":)" +
                      json_string(dir.text("logo.png")) + R"(,"opacity":)" +
                      std::to_string(c.opacity) + "}";
    if (!c.convert.empty())
      ops += R"(,{"type":"convert","format":")" + c.convert + R"(","quality":90})";
    ops += "]";
    auto doc = json::parse(ops);
    ASSERT_TRUE(doc.has_value()) << ops;
    auto chain = decode_image_chain(*doc);
    ASSERT_TRUE(chain.has_value()) << ops;
    const ImageResult r = process_image(dir.text("photo.png"), *chain);
    ASSERT_FALSE(r.error.has_value()) << *r.error;
    ASSERT_TRUE(r.new_path.has_value());
    auto written = decode_image_file(platform::path_from_utf8(*r.new_path));
    ASSERT_TRUE(written.has_value()) << written.error();
    expect_golden(*written, c.name);
  }
}

}  // namespace
}  // namespace parvex_lib::image
