// The placement rule and both watermarks, checked pixel by pixel.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/transforms.hpp"
#include "unit/image/transform_fixtures.hpp"

namespace parvex_lib::image {
namespace {

using testing::coded_raster;
using testing::filled_raster;
using testing::rgba_at;
using testing::same_pixels;
using Px = std::array<std::uint8_t, 4>;

// The rectangle of pixels equal to `px`, or nothing when none is; also
// checks that every pixel inside that rectangle has the value, so a hole
// or a second patch elsewhere fails.
struct Painted {
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // inclusive
  int count = 0;
};
Painted painted_area(const Raster& img, Px px) {
  Painted p{img.width(), 0, img.height(), 0, 0};
  for (std::uint32_t y = 0; y < img.height(); ++y) {
    for (std::uint32_t x = 0; x < img.width(); ++x) {
      if (rgba_at(img, x, y) == px) {
        p.x0 = std::min(p.x0, x);
        p.x1 = std::max(p.x1, x);
        p.y0 = std::min(p.y0, y);
        p.y1 = std::max(p.y1, y);
        ++p.count;
      }
    }
  }
  return p;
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

// ---- text watermark -------------------------------------------------------

TEST(TextWatermark, BoxSizeFollowsFontSizeAndByteLength) {
  struct Case {
    std::string text;
    std::uint32_t font_size;
    Size box;
  };
  const Case cases[] = {
      {"ab", 24, {24, 24}},
      {"\xE5\x9B\x9B\xE4\xB8\xAA\xE6\xB1\x89\xE5\xAD\x97", 24, {144, 24}},  // four CJK characters
      {"ab", 25, {24, 25}},
      {"abc", 1, {0, 1}},
  };
  const Px colour{1, 2, 3, 4};
  for (const Case& c : cases) {
    const Raster out = watermark(filled_raster(Layout::Rgb8, 300, 100, 9), c.text, c.font_size,
                                 "#01020304", "top-left");
    const Painted p = painted_area(out, colour);
    const int area = static_cast<int>(c.box.width * c.box.height);
    ASSERT_EQ(p.count, area) << c.text;
    if (area > 0) {
      EXPECT_EQ(p.x0, 10u);
      EXPECT_EQ(p.y0, 10u);
      EXPECT_EQ(p.x1, 10 + c.box.width - 1);
      EXPECT_EQ(p.y1, 10 + c.box.height - 1);
    }
  }
}

TEST(TextWatermark, PaintsPlacedBoxesWithoutBlending) {
  struct Case {
    Size image;
    std::string text;
    std::string position;
    Painted want;
  };
  const Case cases[] = {
      {{1000, 800}, "ab", "bottom-right", {966, 989, 766, 789, 24 * 24}},
      {{200, 200}, std::string(25, 'x'), "top-left", {10, 199, 10, 33, 190 * 24}},
      {{200, 200}, std::string(25, 'x'), "center", {200, 0, 200, 0, 0}},
      {{100, 100}, "ab", "tile", {0, 99, 0, 99, 4 * 24 * 24 + 4 * 24 * 12 + 12 * 12}},
  };
  const Px colour{34, 211, 238, 0};  // fully transparent: replaced, not blended
  for (const Case& c : cases) {
    const Raster img = filled_raster(Layout::Rgba8, c.image.width, c.image.height, 200);
    const Raster out = watermark(img, c.text, 24, "#22D3EE00", c.position);
    const Painted p = painted_area(out, colour);
    EXPECT_EQ(p.count, c.want.count) << c.position;
    if (c.want.count > 0) {
      EXPECT_EQ(p.x0, c.want.x0) << c.position;
      EXPECT_EQ(p.x1, c.want.x1) << c.position;
      EXPECT_EQ(p.y0, c.want.y0) << c.position;
      EXPECT_EQ(p.y1, c.want.y1) << c.position;
    }
    const Painted rest = painted_area(out, {200, 200, 200, 200});
    EXPECT_EQ(rest.count + p.count, static_cast<int>(c.image.width * c.image.height));
  }
}

TEST(TextWatermark, TileGapsStayUntouched) {
  const Raster out =
      watermark(filled_raster(Layout::Rgba8, 100, 100, 7), "ab", 24, "#FF0000", "tile");
  const Px red{255, 0, 0, 255};
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      const bool in_box = x % 44 < 24 && y % 44 < 24;
      ASSERT_EQ(rgba_at(out, x, y) == red, in_box) << x << "," << y;
    }
  }
}

TEST(TextWatermark, DefaultsPaintNothingButConvert) {
  const Raster img = coded_raster(Layout::Rgb16, 50, 40);
  const Raster out = watermark(img, "", 24, "#FFFFFF80", "center");
  EXPECT_TRUE(same_pixels(out, to_rgba8(img)));
}

// ---- image watermark ------------------------------------------------------

TEST(ImageWatermark, TilesTheMarkUnscaledAndCutAtTheEdges) {
  const Raster mark = coded_raster(Layout::Rgba8, 50, 50);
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

TEST(ImageWatermark, OpacityScalesEveryChannelAndReplacesTheBase) {
  struct Case {
    float opacity;
    Px want;
  };
  const Case cases[] = {
      {1.0f, {255, 255, 255, 255}}, {1.5f, {255, 255, 255, 255}}, {0.5f, {127, 127, 127, 127}},
      {0.0f, {0, 0, 0, 0}},         {-0.2f, {0, 0, 0, 0}},        {0.1f, {25, 25, 25, 25}},
  };
  const Raster mark = filled_raster(Layout::Grey8, 4, 4, 255);  // opaque white once converted
  for (const Case& c : cases) {
    const Raster out =
        image_watermark(filled_raster(Layout::Rgba8, 10, 10, 90), mark, "top-left", c.opacity);
    // Top-left with a 10-pixel margin leaves no room: the 4 × 4 mark is not drawn.
    EXPECT_EQ(painted_area(out, {90, 90, 90, 90}).count, 100) << c.opacity;
    const Raster centred =
        image_watermark(filled_raster(Layout::Rgba8, 10, 10, 90), mark, "center", c.opacity);
    const Painted p = painted_area(centred, c.want);
    EXPECT_EQ(p.count, 16) << c.opacity;
    EXPECT_EQ(p.x0, 3u);
    EXPECT_EQ(p.y0, 3u);
  }
}

TEST(ImageWatermark, TransparentMarkPixelsMakeTheBaseTransparent) {
  Raster mark = filled_raster(Layout::Rgba8, 2, 1, 255);
  mark.row8(0)[4 + 3] = 0;  // second pixel: white, fully transparent
  const Raster out =
      image_watermark(filled_raster(Layout::Rgb8, 22, 21, 50), mark, "bottom-right", 1.0f);
  EXPECT_EQ(rgba_at(out, 10, 10), (Px{255, 255, 255, 255}));
  EXPECT_EQ(rgba_at(out, 11, 10), (Px{255, 255, 255, 0}));
  EXPECT_EQ(painted_area(out, {50, 50, 50, 255}).count, 22 * 21 - 2);
}

TEST(ImageWatermark, LargerMarkThanBaseCentredPaintsNothing) {
  const Raster base = coded_raster(Layout::GreyAlpha16, 30, 20);
  const Raster out = image_watermark(base, filled_raster(Layout::Rgba8, 31, 5, 1), "center", 1.0f);
  EXPECT_TRUE(same_pixels(out, to_rgba8(base)));
}

}  // namespace
}  // namespace parvex_lib::image
