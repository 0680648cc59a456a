// Layout conversions of the raster value: to 8-bit RGBA, before JPEG and
// BMP encoding, and the EXIF orientations.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "image/raster.hpp"
#include "transform_fixtures.hpp"

namespace parvex_lib::image {
namespace {

// A 1 × 1 raster holding `samples` (as the layout's sample type).
Raster one_pixel(Layout layout, std::vector<double> samples) {
  Raster img = Raster::make(layout, 1, 1);
  // `samples` must hold at least one value per channel, because the loop indexes it without a
  // check; further values are ignored.
  for (int c = 0; c < channels(layout); ++c) {
    // The sample width selects the row accessor, so that a value is stored in the type the layout
    // calls for; the four-byte float layouts take the default branch. The integer casts drop
    // fractions, so the tables give whole numbers to integer layouts.
    switch (bytes_per_sample(layout)) {
      case 1:
        img.row8(0)[c] = static_cast<std::uint8_t>(samples[c]);
        break;
      case 2:
        img.row16(0)[c] = static_cast<std::uint16_t>(samples[c]);
        break;
      default:
        img.rowf(0)[c] = static_cast<float>(samples[c]);
        break;
    }
  }
  return img;
}

// Widens the bytes to int, so that a failed comparison prints numbers rather than characters.
// Comparing the resulting vectors checks their length too, which catches a surplus or lacking
// channel.
std::vector<int> bytes_of(const Raster& img) {
  return {img.bytes().begin(), img.bytes().end()};
}

// `expected` lists bytes, not samples, so a row suits conversions with an 8-bit result, where the
// two are the same.
struct ConversionCase {
  Layout from;
  std::vector<double> samples;
  Layout to;
  std::vector<int> expected;
};

TEST(RasterConversion, ToRgba8ReplicatesGreyFillsAlphaAndRoundsWideSamples) {
  const double nan = std::nan("");
  // One 8-bit step is 65535 / 255 = 257 of a 16-bit sample: 32767 / 257 is 127.498 and gives 127,
  // while 65534 gives 255. Floats are scaled by 255, so 0.5 becomes 127.5 and rounds up to 128.
  // Floats outside 0 to 1 are clamped, and NaN becomes 0.
  const ConversionCase cases[] = {
      {Layout::Grey8, {200}, Layout::Rgba8, {200, 200, 200, 255}},
      {Layout::GreyAlpha8, {10, 20}, Layout::Rgba8, {10, 10, 10, 20}},
      {Layout::Rgb8, {1, 2, 3}, Layout::Rgba8, {1, 2, 3, 255}},
      {Layout::Rgba8, {1, 2, 3, 4}, Layout::Rgba8, {1, 2, 3, 4}},
      {Layout::Grey16, {65535}, Layout::Rgba8, {255, 255, 255, 255}},
      // 128 × 257 is exactly 128; 129 is just over half a step, 127 just under.
      {Layout::GreyAlpha16, {128 * 257, 129}, Layout::Rgba8, {128, 128, 128, 1}},
      {Layout::Rgb16, {127, 100 * 257, 65535}, Layout::Rgba8, {0, 100, 255, 255}},
      {Layout::Rgba16, {0, 1, 65534, 32767}, Layout::Rgba8, {0, 0, 255, 127}},
      {Layout::RgbF32, {-0.5, 0.5, 2.0}, Layout::Rgba8, {0, 128, 255, 255}},
      {Layout::RgbaF32, {nan, 1.0, 0.2, 0.0}, Layout::Rgba8, {0, 255, 51, 0}},
  };
  for (const auto& c : cases) {
    Raster out = to_rgba8(one_pixel(c.from, c.samples));
    EXPECT_EQ(out.layout(), Layout::Rgba8) << layout_name(c.from);
    EXPECT_EQ(bytes_of(out), c.expected) << layout_name(c.from);
  }
}

TEST(RasterConversion, JpegInputIsEightBitGreyOrRgbWithAlphaDroppedNotComposited) {
  // The rows with alpha 0 prove that alpha is dropped: {200, 10, 20, 0} has to come out as 200,
  // 10, 20, whereas blending onto a background would have replaced the colour. Grey sources stay
  // at one channel and are not spread to RGB.
  const ConversionCase cases[] = {
      {Layout::Grey8, {7}, Layout::Grey8, {7}},
      {Layout::Rgb8, {1, 2, 3}, Layout::Rgb8, {1, 2, 3}},
      {Layout::GreyAlpha8, {10, 0}, Layout::Grey8, {10}},
      {Layout::Grey16, {100 * 257}, Layout::Grey8, {100}},
      {Layout::GreyAlpha16, {200 * 257, 0}, Layout::Grey8, {200}},
      {Layout::Rgba8, {200, 10, 20, 0}, Layout::Rgb8, {200, 10, 20}},
      {Layout::Rgb16, {65535, 0, 257}, Layout::Rgb8, {255, 0, 1}},
      {Layout::Rgba16, {65535, 257, 0, 0}, Layout::Rgb8, {255, 1, 0}},
      {Layout::RgbF32, {1.0, 0.0, 0.5}, Layout::Rgb8, {255, 0, 128}},
      {Layout::RgbaF32, {0.0, 1.0, 0.0, 0.0}, Layout::Rgb8, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    Raster out = to_jpeg_input(one_pixel(c.from, c.samples));
    EXPECT_EQ(out.layout(), c.to) << layout_name(c.from);
    EXPECT_EQ(bytes_of(out), c.expected) << layout_name(c.from);
  }
}

TEST(RasterConversion, BmpInputNarrowsToEightBitsKeepingChannels) {
  // Alpha survives here and is narrowed like colour: 257 * 9 in the alpha of an Rgba16 pixel
  // becomes 9. Layouts that already have 8 bits come back with the same bytes.
  const ConversionCase cases[] = {
      {Layout::GreyAlpha8, {1, 2}, Layout::GreyAlpha8, {1, 2}},
      {Layout::Rgba8, {1, 2, 3, 4}, Layout::Rgba8, {1, 2, 3, 4}},
      {Layout::Grey16, {3 * 257}, Layout::Grey8, {3}},
      {Layout::GreyAlpha16, {3 * 257, 65535}, Layout::GreyAlpha8, {3, 255}},
      {Layout::Rgb16, {257, 514, 771}, Layout::Rgb8, {1, 2, 3}},
      {Layout::RgbF32, {0.0, 1.0, 0.5}, Layout::Rgb8, {0, 255, 128}},
      {Layout::Rgba16, {0, 0, 0, 257 * 9}, Layout::Rgba8, {0, 0, 0, 9}},
      {Layout::RgbaF32, {1.0, 1.0, 1.0, 0.0}, Layout::Rgba8, {255, 255, 255, 0}},
  };
  for (const auto& c : cases) {
    Raster out = to_bmp_input(one_pixel(c.from, c.samples));
    EXPECT_EQ(out.layout(), c.to) << layout_name(c.from);
    EXPECT_EQ(bytes_of(out), c.expected) << layout_name(c.from);
  }
}

TEST(RasterConversion, ConvertsEveryRowOfALargerImage) {
  Raster img = Raster::make(Layout::Rgb16, 3, 2);
  // The samples are numbered 0 to 17 across both rows and multiplied by 257, so the number itself
  // is the expected byte. Row 1 starts at 9, which shows up a conversion that reads row 0 twice.
  for (std::uint32_t y = 0; y < 2; ++y)
    for (int i = 0; i < 9; ++i)
      img.row16(y)[i] = static_cast<std::uint16_t>((y * 9 + i) * 257);
  Raster out = to_rgba8(img);
  ASSERT_EQ(out.width(), 3u);
  ASSERT_EQ(out.height(), 2u);
  EXPECT_EQ(out.row8(1)[0], 9);
  // Output pixel 2 of the row starts at byte 2 * 4 = 8, and its blue is source sample 9 + 8 = 17.
  // Byte 11 is the alpha that the conversion fills in.
  EXPECT_EQ(out.row8(1)[8 + 2], 17);
  EXPECT_EQ(out.row8(1)[11], 255);
}

// The 3 × 2 grey picture  0 1 2 / 3 4 5  as each orientation shows it upright.
TEST(RasterOrientation, EveryExifOrientationComesOutUpright) {
  struct Case {
    int orientation;
    std::uint32_t w, h;
    std::vector<int> expected;
  };
  // Values outside 1 to 8, here 0 and 9, must act like orientation 1. Orientation 6 reads the
  // stored left column from bottom to top as its first row, 3 then 0, so 3 × 2 becomes 2 × 3.
  const Case cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
      {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}}, {0, 3, 2, {0, 1, 2, 3, 4, 5}},
      {9, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because the raster is moved into apply_orientation.
    Raster img = Raster::make(Layout::Grey8, 3, 2);
    for (int i = 0; i < 6; ++i)
      img.bytes()[i] = static_cast<std::uint8_t>(i);
    Raster out = apply_orientation(std::move(img), c.orientation);
    EXPECT_EQ(out.width(), c.w) << c.orientation;
    EXPECT_EQ(out.height(), c.h) << c.orientation;
    EXPECT_EQ(bytes_of(out), c.expected) << c.orientation;
  }
}

TEST(RasterOrientation, MovesWholePixelsOfWideLayouts) {
  // Orientation 6 puts two neighbouring pixels on top of each other. Samples 1000 to 1003 must
  // stay together and in order in the upper pixel, and 1004 to 1007 in the lower one.
  Raster img = Raster::make(Layout::Rgba16, 2, 1);
  for (int i = 0; i < 8; ++i)
    img.row16(0)[i] = static_cast<std::uint16_t>(1000 + i);
  Raster out = apply_orientation(std::move(img), 6);
  ASSERT_EQ(out.width(), 1u);
  ASSERT_EQ(out.height(), 2u);
  EXPECT_EQ(out.layout(), Layout::Rgba16);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(out.row16(0)[c], 1000 + c);
    EXPECT_EQ(out.row16(1)[c], 1004 + c);
  }
}

// Where pixel (dx, dy) of the upright picture stands in the stored w × h
// picture of EXIF orientation 2 to 8.
std::pair<std::uint32_t, std::uint32_t> stored_position(int orientation, std::uint32_t dx,
                                                        std::uint32_t dy, std::uint32_t w,
                                                        std::uint32_t h) {
  // `w` and `h` are the stored sizes even where the upright picture has them exchanged. For 70 ×
  // 130 and orientation 6, upright (0, 0) comes from stored (0, 129), the bottom left pixel.
  switch (orientation) {
    case 2:
      return {w - 1 - dx, dy};
    case 3:
      return {w - 1 - dx, h - 1 - dy};
    case 4:
      return {dx, h - 1 - dy};
    case 5:
      return {dy, dx};
    case 6:
      return {dy, h - 1 - dx};
    case 7:
      return {w - 1 - dy, h - 1 - dx};
    // Orientation 8. Orientation 1 would land here as well, so callers must not pass it.
    default:
      return {w - 1 - dy, dx};
  }
}

// 70 × 130 spans several 64-pixel tiles with ragged edges, so every tile of
// the engine is checked for every pixel size.
TEST(RasterOrientation, MovesEveryPixelOfALargerImageInEveryLayout) {
  const Layout layouts[] = {Layout::Grey8,  Layout::GreyAlpha8,  Layout::Rgb8,  Layout::Rgba8,
                            Layout::Grey16, Layout::GreyAlpha16, Layout::Rgb16, Layout::Rgba16,
                            Layout::RgbF32, Layout::RgbaF32};
  const std::uint32_t w = 70, h = 130;
  for (Layout layout : layouts) {
    const Raster img = testing::coded_raster(layout, w, h);
    // Starts at 2 because stored_position has no case for 1. `img` is const, so each orientation
    // starts from the same source.
    for (int orientation = 2; orientation <= 8; ++orientation) {
      const Raster out = apply_orientation(img, orientation);
      const bool swaps = orientation >= 5;
      // A wrong size has to stop the test here: the loops run over the output, and a coordinate
      // beyond the expected size would make the unsigned subtractions in stored_position wrap.
      ASSERT_EQ(out.layout(), layout);
      ASSERT_EQ(out.width(), swaps ? h : w);
      ASSERT_EQ(out.height(), swaps ? w : h);
      for (std::uint32_t dy = 0; dy < out.height(); ++dy) {
        for (std::uint32_t dx = 0; dx < out.width(); ++dx) {
          const auto [sx, sy] = stored_position(orientation, dx, dy, w, h);
          ASSERT_TRUE(testing::same_pixel(img, sx, sy, out, dx, dy))
              << layout_name(layout) << " orientation " << orientation << " at " << dx << "," << dy;
        }
      }
    }
  }
}

}  // namespace
}  // namespace parvex_lib::image
