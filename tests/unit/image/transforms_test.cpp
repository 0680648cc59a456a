// The pixel transforms on small synthetic rasters, checked pixel by pixel.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "image/transforms.hpp"
#include "unit/image/transform_fixtures.hpp"

namespace parvex_lib::image {
namespace {

using testing::coded_raster;
using testing::filled_raster;
using testing::rgba_at;
using testing::same_pixel;
using testing::same_pixels;
using testing::sample_at;
using Px = std::array<std::uint8_t, 4>;

// Tests that loop over this list cover 1-byte, 2-byte and float samples, each with and without
// alpha. The helpers below choose scales and tolerances by sample size and treat whatever is not 1
// or 2 bytes wide as float with full scale 1.0, so a layout of another kind needs a branch there
// first.
constexpr Layout kAllLayouts[] = {
    Layout::Grey8,       Layout::GreyAlpha8, Layout::Rgb8,   Layout::Rgba8,  Layout::Grey16,
    Layout::GreyAlpha16, Layout::Rgb16,      Layout::Rgba16, Layout::RgbF32, Layout::RgbaF32,
};

// ---- parse_color ----------------------------------------------------------

TEST(ParseColor, ReadsPairsByBytePosition) {
  struct Case {
    std::string text;
    Rgba want;
  };
  const Rgba fallback{255, 255, 255, 128};
  // The rows pin these rules: leading '#' signs are dropped, fewer than six remaining characters
  // give the fallback, and a pair that does not parse becomes 255. Alpha comes from a complete
  // fourth pair, so "1234567" stays at 255 while "112233445566" takes 0x44 and ignores the rest. A
  // plus sign counts as part of a number, so "+F" is 15, but "-1" and "F+" are not numbers.
  const Case cases[] = {
      {"#22D3EE", {34, 211, 238, 255}},
      {"22D3EE", {34, 211, 238, 255}},
      {"##22D3EE", {34, 211, 238, 255}},
      {"#FFFFFF80", {255, 255, 255, 128}},
      {"#22D3EE00", {34, 211, 238, 0}},
      {"#aAbBcC", {0xaa, 0xbb, 0xcc, 255}},
      {"#abc", fallback},
      {"#12345", fallback},
      {"", fallback},
      {"######", fallback},
      {"#1234567", {0x12, 0x34, 0x56, 255}},
      {"#112233445566", {0x11, 0x22, 0x33, 0x44}},
      {"#GG0000", {255, 0, 0, 255}},
      {"+F+F+F", {15, 15, 15, 255}},
      {"F+0000", {255, 0, 0, 255}},
      {"++0000", {255, 0, 0, 255}},
      {"-10000", {255, 0, 0, 255}},
      {"#00 000", {0, 255, 0, 255}},
      {"#000000+8", {0, 0, 0, 8}},
      // A pair that splits a two-byte character is simply not a number.
      {"#\xC3\xA9"
       "1234",
       {255, 0x12, 0x34, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_color(c.text), c.want) << c.text;
  }
}

// ---- resize: target size --------------------------------------------------

TEST(ResizeTarget, FollowsTheAspectArithmetic) {
  struct Case {
    Size current;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    Aspect aspect;
    Size want;
  };
  constexpr auto none = std::nullopt;
  // Keep with both sides takes the smaller ratio: 1920/4000 = 0.48 against 1080/3000 = 0.36 gives
  // 1440 × 1080, and it may enlarge, as 800 × 600 to 1600 × 1200 shows. With one side it only
  // shrinks, so 800 × 600 asked for width 1920 stays as it is. Stretch takes each given side
  // literally and leaves a missing one at its current length.
  const Case cases[] = {
      {{4000, 3000}, 1920, none, Aspect::Keep, {1920, 1440}},
      {{4000, 3000}, 1920, 1080, Aspect::Keep, {1440, 1080}},
      {{4000, 3000}, 1920, 1080, Aspect::Stretch, {1920, 1080}},
      {{4000, 3000}, none, 1080, Aspect::Stretch, {4000, 1080}},
      {{800, 600}, 1920, none, Aspect::Keep, {800, 600}},
      {{800, 600}, 1600, 1200, Aspect::Keep, {1600, 1200}},
      {{800, 600}, none, none, Aspect::Stretch, {800, 600}},
      {{800, 600}, none, none, Aspect::Keep, {800, 600}},
      // Fractions are dropped, not rounded.
      {{999, 1000}, 500, none, Aspect::Keep, {500, 500}},
      {{1000, 333}, 100, none, Aspect::Keep, {100, 33}},
      {{3, 3}, 2, none, Aspect::Keep, {2, 2}},
      {{100, 50}, 0, none, Aspect::Keep, {0, 0}},
      {{100, 50}, 0, none, Aspect::Stretch, {0, 50}},
      // A zero side gives an infinite or undefined ratio; the other one counts.
      {{0, 50}, 100, none, Aspect::Keep, {0, 50}},
      {{0, 50}, 0, none, Aspect::Keep, {0, 50}},
      {{0, 0}, 10, 10, Aspect::Keep, {0, 0}},
      {{1, 1}, 4294967295u, 4294967295u, Aspect::Keep, {4294967295u, 4294967295u}},
  };
  for (const Case& c : cases) {
    // A missing side prints as 0 in the failure text, just like a requested 0.
    EXPECT_EQ(resize_target(c.current, c.width, c.height, c.aspect), c.want)
        << c.current.width << "x" << c.current.height << " -> " << c.width.value_or(0) << ","
        << c.height.value_or(0);
  }
}

// ---- resize: resampling ---------------------------------------------------

// A plain two-dimensional Lanczos3 in double precision, written without the
// resampler's weight tables, fixed point or pass order.
double reference_axis_weight(double center, double scale, std::int64_t k) {
  // When shrinking, the kernel is widened by the scale so that every source pixel contributes;
  // when enlarging it keeps its natural radius of 3 source pixels.
  const double fs = std::max(scale, 1.0);
  // Pixel k covers k to k + 1, so its distance is measured from its middle, k + 0.5.
  const double x = (k + 0.5 - center) / fs;
  auto sinc = [](double v) {
    // The limit at zero is spelled out because the formula would give 0/0, a NaN that would spread
    // through the whole sum.
    return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
  };
  return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
}

// Resamples one line to `out` samples and returns sample `i`. For 23 to 10 pixels and i = 0 the
// scale is 2.3, the centre 1.15 and the support 6.9, so k runs from -6 to 7. `line` must not be
// empty, since the clamp below needs a valid index range.
double reference_1d(const std::vector<double>& line, std::uint32_t out, std::uint32_t i) {
  const auto in = static_cast<std::int64_t>(line.size());
  const double scale = static_cast<double>(in) / out;
  const double center = (i + 0.5) * scale;
  const double support = 3 * std::max(scale, 1.0);
  double sum = 0;
  double wsum = 0;
  for (auto k = static_cast<std::int64_t>(std::floor(center - support + 0.5));
       k < static_cast<std::int64_t>(std::floor(center + support + 0.5)); ++k) {
    const double w = reference_axis_weight(center, scale, k);
    // Positions beyond the ends read the edge sample but keep their own weight, so the border is
    // extended rather than cut off. In the 23 to 10 example, k = -6 to -1 all read sample 0.
    sum += w * line[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, in - 1))];
    wsum += w;
  }
  // Weights taken at discrete positions do not add up to a fixed total, so dividing by their sum
  // is what keeps a flat line at its value.
  return sum / wsum;
}

// Filters the rows first, into in.height lines of target.width values, then the columns of that
// result. The kernel is separable and nothing is rounded to integers in between, so the two passes
// amount to one two-dimensional filter. `sample` is called with source coordinates, which lets the
// caller premultiply on the fly.
template <class SampleAt>
std::vector<std::vector<double>> reference_resample_of(Size in, Size target, SampleAt sample) {
  std::vector<std::vector<double>> rows(in.height);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    std::vector<double> line(in.width);
    for (std::uint32_t x = 0; x < in.width; ++x)
      line[x] = sample(x, y);
    for (std::uint32_t x = 0; x < target.width; ++x)
      rows[y].push_back(reference_1d(line, target.width, x));
  }
  std::vector<std::vector<double>> out(target.height, std::vector<double>(target.width));
  for (std::uint32_t x = 0; x < target.width; ++x) {
    std::vector<double> column(in.height);
    for (std::uint32_t y = 0; y < in.height; ++y)
      column[y] = rows[y][x];
    for (std::uint32_t y = 0; y < target.height; ++y)
      out[y][x] = reference_1d(column, target.height, y);
  }
  return out;
}

// The value that means fully opaque or full intensity; premultiplying divides by it and undoing
// that multiplies by it.
double full_scale(Layout layout) {
  return bytes_per_sample(layout) == 1 ? 255.0 : bytes_per_sample(layout) == 2 ? 65535.0 : 1.0;
}

// Channel c of the resampled image; with alpha, colour is resampled
// premultiplied and divided by the resampled alpha.
std::vector<std::vector<double>> reference_resample(const Raster& img, int c, Size target) {
  const Size in{img.width(), img.height()};
  // Alpha is the last channel. In a layout without alpha this index names an ordinary channel,
  // which is why has_alpha is tested before the index is compared.
  const int alpha = channels(img.layout()) - 1;
  // The inner lambda copies `channel`, because the parameter is gone once `plain` returns, while
  // `img` outlives both lambdas and is held by reference.
  auto plain = [&img](int channel) {
    return
        [&img, channel](std::uint32_t x, std::uint32_t y) { return sample_at(img, x, y, channel); };
  };
  if (!has_alpha(img.layout()) || c == alpha)
    return reference_resample_of(in, target, plain(c));
  const double max = full_scale(img.layout());
  auto colour = reference_resample_of(in, target, [&](std::uint32_t x, std::uint32_t y) {
    // The division by full scale keeps the product in the sample's own range: 8-bit colour 200 at
    // alpha 128 becomes about 100.4.
    return sample_at(img, x, y, c) * sample_at(img, x, y, alpha) / max;
  });
  const auto a = reference_resample_of(in, target, plain(alpha));
  // Ringing can push the filtered alpha to zero or below, where no colour can be recovered; such
  // pixels get colour 0 instead of a division by zero or a flipped sign.
  for (std::uint32_t y = 0; y < target.height; ++y)
    for (std::uint32_t x = 0; x < target.width; ++x)
      colour[y][x] = a[y][x] > 0 ? colour[y][x] * max / a[y][x] : 0.0;
  return colour;
}

// Varied content that stays clear of 0 and full scale, so that no clamping
// of Lanczos ringing blurs the comparison (that is checked separately).
Raster reference_input(Layout layout, Size size) {
  Raster img = Raster::make(layout, size.width, size.height);
  const double scale = bytes_per_sample(layout) == 1   ? 1.0
                       : bytes_per_sample(layout) == 2 ? 257.0
                                                       : 1.0 / 255.0;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    for (std::uint32_t x = 0; x < size.width; ++x) {
      for (int c = 0; c < channels(layout); ++c) {
        // The codes are folded into 70 to 185, which is 17990 to 47545 in 16 bits and about 0.27
        // to 0.73 in float. Alpha gets the same range, so the source alpha is never near zero and
        // the division by it magnifies rounding only a few times.
        testing::set_sample(img, x, y, c, (70 + testing::sample_code(x, y, c) % 116) * scale);
      }
    }
  }
  return img;
}

TEST(Resample, MatchesAPlainLanczos3ForEveryLayout) {
  // Down, up, one axis only, and mixed; the sizes include a tap count larger
  // than the source (upscaling from 3 pixels).
  const Size sources[] = {{23, 17}, {3, 9}};
  // Row s belongs to sources[s]. {23, 5} and {3, 20} keep the source width, so only the height
  // changes there.
  const Size targets[][4] = {{{10, 7}, {40, 30}, {23, 5}, {9, 40}},
                             {{7, 2}, {1, 1}, {3, 20}, {12, 4}}};
  for (Layout layout : kAllLayouts) {
    for (int s = 0; s < 2; ++s) {
      const Raster img = reference_input(layout, sources[s]);
      for (Size target : targets[s]) {
        const Raster out = resample_lanczos3(img, target);
        ASSERT_EQ(out.layout(), layout);
        ASSERT_EQ(out.width(), target.width);
        ASSERT_EQ(out.height(), target.height);
        // Integer data is rounded after each of the two passes, premultiplied
        // colour also before them, which the division by alpha magnifies.
        const bool premultiplied = has_alpha(layout);
        // Stays empty for layouts without alpha; it is indexed only where `colour` is true, which
        // implies that alpha exists.
        const auto alpha = premultiplied ? reference_resample(img, channels(layout) - 1, target)
                                         : std::vector<std::vector<double>>();
        for (int c = 0; c < channels(layout); ++c) {
          const auto want = reference_resample(img, c, target);
          const bool colour = premultiplied && c != channels(layout) - 1;
          for (std::uint32_t y = 0; y < target.height; ++y) {
            for (std::uint32_t x = 0; x < target.width; ++x) {
              const double magnified = colour ? full_scale(layout) / alpha[y][x] : 1.0;
              // An 8-bit colour sample where the resampled alpha is 100 is magnified 2.55 times
              // and may be off by 1.5 + 5.1 = 6.6. Alpha itself and the channels of layouts
              // without alpha get the flat 1.5. Float data has only its arithmetic error to allow
              // for, again magnified for colour.
              const double tolerance = bytes_per_sample(layout) == 4
                                           ? 1e-5 * magnified
                                           : 1.5 + (colour ? 2 * magnified : 0);
              ASSERT_NEAR(sample_at(out, x, y, c), want[y][x], tolerance)
                  << "layout " << static_cast<int>(layout) << " target " << target.width << "x"
                  << target.height << " at " << x << "," << y << " channel " << c;
            }
          }
        }
      }
    }
  }
}

TEST(Resample, EveryInstructionSetGivesTheSameBytes) {
  // The 8-bit passes have one kernel per instruction set, chosen by the
  // processor at run time; all of them, the plain loop included, must give
  // the same bytes.
  const Raster sources[] = {coded_raster(Layout::Rgb8, 61, 9), coded_raster(Layout::Rgba8, 61, 9)};
  // From 61 × 9, the first and third target change only the width and the last only the height, so
  // a mismatch in one of them points to a single direction; {29, 4} changes both.
  const Size targets[] = {{20, 9}, {29, 4}, {150, 9}, {61, 30}};
  std::vector<Raster> first_results;
  const std::vector<std::int64_t> instruction_sets = hwy::SupportedAndGeneratedTargets();
  // With a single target the loop would compare nothing. The assertion also stands before the
  // first override, so leaving the test here cannot leave a restricted target set behind.
  ASSERT_GE(instruction_sets.size(), 2u) << "a vector kernel and the plain loop";
  for (std::int64_t set : instruction_sets) {
    hwy::SetSupportedTargetsForTest(set);
    std::size_t i = 0;
    for (const Raster& src : sources) {
      for (Size target : targets) {
        Raster out = resample_lanczos3(src, target);
        // The first instruction set fills the list and the later ones are compared with it. `i`
        // restarts at 0 for each set and counts source and target pairs in loop order, so equal
        // indices mean equal inputs.
        if (first_results.size() <= i) {
          first_results.push_back(std::move(out));
        } else {
          EXPECT_TRUE(same_pixels(out, first_results[i])) << hwy::TargetName(set) << " case " << i;
        }
        ++i;
      }
    }
  }
  // The override is global to the process; 0 brings normal detection back for the tests that run
  // afterwards.
  hwy::SetSupportedTargetsForTest(0);
}

TEST(Resample, KeepsFlatAreasExactlyFlat) {
  const Size targets[] = {{1920 / 40, 1440 / 40}, {5, 200}, {1, 1}, {333, 7}};
  for (Layout layout : kAllLayouts) {
    const double value = bytes_per_sample(layout) == 1   ? 201
                         : bytes_per_sample(layout) == 2 ? 51234
                                                         : 0.75;
    // Opaque where there is alpha: translucent colour is stored premultiplied
    // and comes back within rounding (see the alpha test below).
    Raster img = filled_raster(layout, 100, 75, value);
    if (has_alpha(layout)) {
      for (std::uint32_t y = 0; y < img.height(); ++y)
        for (std::uint32_t x = 0; x < img.width(); ++x)
          testing::set_sample(img, x, y, channels(layout) - 1, full_scale(layout));
    }
    for (Size target : targets) {
      const Raster out = resample_lanczos3(img, target);
      for (std::uint32_t y = 0; y < out.height(); ++y) {
        for (std::uint32_t x = 0; x < out.width(); ++x) {
          for (int c = 0; c < channels(layout); ++c) {
            const bool alpha = has_alpha(layout) && c == channels(layout) - 1;
            // Integer samples must match exactly, which holds only if the rounded weights of each
            // output sample still add up to exactly one.
            ASSERT_NEAR(sample_at(out, x, y, c), alpha ? full_scale(layout) : value,
                        bytes_per_sample(layout) == 4 ? 1e-6 : 0.0);
          }
        }
      }
    }
  }
}

// A red square on transparent black, scaled down: where the square's edge
// blends into the background, straight resampling would mix in the black
// and darken the red. Premultiplied, every pixel that shows is pure red.
TEST(Resample, AnOpaqueShapeOnTransparencyKeepsItsColourAtTheEdges) {
  // Only layouts with alpha matter here. GreyAlpha8 has no further colour channels, so the loop
  // that checks the others for zero does not run for it.
  for (Layout layout : {Layout::Rgba8, Layout::Rgba16, Layout::RgbaF32, Layout::GreyAlpha8}) {
    const double max = full_scale(layout);
    Raster img = Raster::make(layout, 64, 64);  // transparent black
    for (std::uint32_t y = 20; y < 44; ++y)
      for (std::uint32_t x = 20; x < 44; ++x) {
        testing::set_sample(img, x, y, 0, max);
        testing::set_sample(img, x, y, channels(layout) - 1, max);
      }
    for (Size target : {Size{27, 27}, Size{10, 13}, Size{5, 5}}) {
      const Raster out = resample_lanczos3(img, target);
      int blended = 0;
      for (std::uint32_t y = 0; y < target.height; ++y) {
        for (std::uint32_t x = 0; x < target.width; ++x) {
          const double a = sample_at(out, x, y, channels(layout) - 1);
          // A pixel with no alpha has no colour to compare.
          if (a <= 0)
            continue;
          blended += a < max;
          // Full-scale red times alpha is alpha itself, so both channels are filtered from
          // identical numbers and the division gives full scale back, exactly so for integers.
          ASSERT_NEAR(sample_at(out, x, y, 0), max, bytes_per_sample(layout) == 4 ? 1e-4 : 0.0)
              << layout_name(layout) << " " << target.width << "x" << target.height << " at " << x
              << "," << y << " alpha " << a;
          for (int c = 1; c + 1 < channels(layout); ++c)
            ASSERT_NEAR(sample_at(out, x, y, c), 0.0, 1e-6) << layout_name(layout);
        }
      }
      // Without a partly transparent pixel the colour check would have seen only the inside of the
      // square, where straight resampling is right as well.
      EXPECT_GT(blended, 0) << "the edge blends into the background";
    }
  }
}

// Translucent colour is filtered premultiplied in its own sample size: a
// flat area comes back within the rounding that division by alpha allows,
// and a fully transparent pixel has no colour.
TEST(Resample, TranslucentFlatAreasComeBackWithinRounding) {
  for (Layout layout : {Layout::Rgba8, Layout::GreyAlpha8, Layout::Rgba16}) {
    const double max = full_scale(layout);
    // Alpha is given on the 8-bit scale and stretched to the layout's: 60 becomes 15420 in 16
    // bits.
    for (double alpha : {0.0, 1.0, 60.0, 128.0, 201.0, 254.0}) {
      Raster img = filled_raster(layout, 40, 30, 173 * max / 255);
      for (std::uint32_t y = 0; y < img.height(); ++y)
        for (std::uint32_t x = 0; x < img.width(); ++x)
          testing::set_sample(img, x, y, channels(layout) - 1, alpha * max / 255);
      const Raster out = resample_lanczos3(img, {13, 11});
      const double a = alpha * max / 255;
      const double want = a == 0 ? 0 : 173 * max / 255;
      // Rounding the premultiplied value loses up to half a step, which the division enlarges by
      // max / a; the final rounding adds another half. At 8-bit alpha 1, colour 173 is stored as
      // 173/255, rounded to 1, and comes back as 255: 82 off, within the allowed 128. At alpha 201
      // the allowance is only about 1.13.
      const double tolerance = a == 0 ? 0 : 0.5 + 0.5 * max / a;
      for (std::uint32_t y = 0; y < out.height(); ++y)
        for (std::uint32_t x = 0; x < out.width(); ++x) {
          ASSERT_EQ(sample_at(out, x, y, channels(layout) - 1), std::floor(a))
              << layout_name(layout);
          for (int c = 0; c + 1 < channels(layout); ++c)
            ASSERT_NEAR(sample_at(out, x, y, c), want, tolerance)
                << layout_name(layout) << " alpha " << alpha;
        }
    }
  }
}

TEST(Resample, OvershootIsClampedForIntegerLayouts) {
  // A hard black/white step rings under Lanczos3: the samples next to the
  // edge must stay within range instead of wrapping around.
  Raster img = Raster::make(Layout::Grey8, 40, 1);
  for (std::uint32_t x = 20; x < 40; ++x)
    img.row8(0)[x] = 255;
  const Raster out = resample_lanczos3(img, {97, 1});
  std::uint8_t lo = 255;
  std::uint8_t hi = 0;
  for (std::uint32_t x = 0; x < 97; ++x) {
    lo = std::min(lo, out.row8(0)[x]);
    hi = std::max(hi, out.row8(0)[x]);
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
  // The end samples are too far from the step to be touched by ringing: output 0 is centred near
  // source position 0.2 and reaches only about 3 pixels, all of them black. They must therefore be
  // exact, and the same holds for white at the other end.
  EXPECT_EQ(out.row8(0)[0], 0);
  EXPECT_EQ(out.row8(0)[96], 255);
}

TEST(Resample, ZeroTargetsAndEmptySources) {
  const Raster img = coded_raster(Layout::Rgb8, 10, 10);
  // A zero side does not collapse the other one; the result still reports the height or width that
  // was asked for.
  Raster out = resample_lanczos3(img, {0, 10});
  EXPECT_EQ(out.width(), 0u);
  EXPECT_EQ(out.height(), 10u);
  out = resample_lanczos3(img, {4, 0});
  EXPECT_EQ(out.width(), 4u);
  EXPECT_EQ(out.height(), 0u);
  // An empty source has nothing to sample: the target is zero-filled.
  out = resample_lanczos3(Raster::make(Layout::Rgba16, 0, 5), {3, 2});
  ASSERT_EQ(out.width(), 3u);
  ASSERT_EQ(out.height(), 2u);
  EXPECT_EQ(out.layout(), Layout::Rgba16);
  for (std::uint8_t b : out.bytes())
    ASSERT_EQ(b, 0);
}

TEST(Resize, AppliesTheTargetSizeAndLeavesAnUnchangedSizeAlone) {
  const Raster img = coded_raster(Layout::Rgba8, 40, 30);
  Raster out = resize(img, 20, std::nullopt, Aspect::Keep);
  EXPECT_EQ(out.width(), 20u);
  EXPECT_EQ(out.height(), 15u);
  EXPECT_TRUE(same_pixels(out, resample_lanczos3(img, {20, 15})));
  out = resize(img, 20, 10, Aspect::Stretch);
  EXPECT_EQ(out.width(), 20u);
  EXPECT_EQ(out.height(), 10u);
  // With neither side given, and below with a lone width above the current 40, the target equals
  // the source size and the pixels must come back untouched.
  EXPECT_TRUE(same_pixels(resize(img, std::nullopt, std::nullopt, Aspect::Stretch), img));
  EXPECT_TRUE(same_pixels(resize(img, 100, std::nullopt, Aspect::Keep), img));
  out = resize(img, 0, std::nullopt, Aspect::Stretch);
  EXPECT_EQ(out.width(), 0u);
  EXPECT_EQ(out.height(), 30u);
}

// ---- rotate ---------------------------------------------------------------

TEST(Rotate, AngleRule) {
  struct Case {
    float degrees;
    int want;
  };
  // The rows fit rounding to whole degrees, then a remainder by 360 that keeps its sign: 450
  // leaves 90, while -270 stays negative and matches no turn. Only 90, 180 and 270 rotate; huge,
  // infinite and NaN angles give 0.
  const Case cases[] = {
      {90, 90},
      {89.5f, 90},
      {90.49f, 90},
      {44.4f, 0},
      {0, 0},
      {180, 180},
      {270, 270},
      {269.5f, 270},
      {360, 0},
      {450, 90},
      {630, 270},
      {-90, 0},
      {-270, 0},
      {-180, 0},
      {720.4f, 0},
      {1e30f, 0},
      {-1e30f, 0},
      {std::numeric_limits<float>::infinity(), 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_rotation(c.degrees), c.want) << c.degrees;
  }
}

TEST(Rotate, MovesEveryPixelWhereTheTurnSays) {
  struct Case {
    float degrees;
    bool swaps;
  };
  const Case cases[] = {{90, true}, {180, false}, {270, true}};
  // 70 × 130 spans several 64-pixel tiles with ragged edges.
  for (Layout layout : kAllLayouts) {
    const Raster img = coded_raster(layout, 70, 130);
    const std::uint32_t w = img.width();
    const std::uint32_t h = img.height();
    for (const Case& c : cases) {
      const Raster out = rotate(img, c.degrees);
      ASSERT_EQ(out.layout(), layout);
      ASSERT_EQ(out.width(), c.swaps ? h : w);
      ASSERT_EQ(out.height(), c.swaps ? w : h);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          // Turns are clockwise. In the 70 × 130 image, pixel (0, 0) goes to (129, 0) at 90
          // degrees, to (69, 129) at 180 and to (0, 69) at 270. Each mapping is one to one, so
          // visiting all source pixels also covers all of the output.
          const std::uint32_t dx = c.degrees == 90 ? h - 1 - y : c.degrees == 180 ? w - 1 - x : y;
          const std::uint32_t dy = c.degrees == 90 ? x : c.degrees == 180 ? h - 1 - y : w - 1 - x;
          ASSERT_TRUE(same_pixel(img, x, y, out, dx, dy))
              << "layout " << static_cast<int>(layout) << " degrees " << c.degrees << " at " << x
              << "," << y;
        }
      }
    }
  }
}

TEST(Rotate, OtherAnglesLeaveTheImageAlone) {
  const Raster img = coded_raster(Layout::Rgb16, 5, 3);
  // 45 is no quarter turn, and -90 is not taken as 270.
  for (float degrees : {0.0f, 44.4f, -90.0f, 45.0f, 360.0f}) {
    EXPECT_TRUE(same_pixels(rotate(img, degrees), img)) << degrees;
  }
}

TEST(Rotate, HandlesEmptyImages) {
  // The sides swap even without pixels, so 0 × 7 becomes 7 × 0.
  const Raster out = rotate(Raster::make(Layout::Rgba8, 0, 7), 90);
  EXPECT_EQ(out.width(), 7u);
  EXPECT_EQ(out.height(), 0u);
}

// ---- crop -----------------------------------------------------------------

TEST(Crop, ClampsTheRectangleToTheImage) {
  struct Case {
    std::uint32_t x, y, width, height;
    Size want;
  };
  // A start beyond the edge gives a zero side without affecting the other. In the row starting at
  // 99 with the largest width, x + width would wrap to 98 in 32 bits, yet the one remaining pixel
  // must survive.
  const Case cases[] = {
      {80, 0, 50, 50, {20, 50}},      {200, 0, 50, 50, {0, 50}},
      {0, 0, 0, 50, {0, 50}},         {0, 0, 50, 0, {50, 0}},
      {10, 10, 1000, 1000, {90, 90}}, {100, 100, 5, 5, {0, 0}},
      {0, 0, 100, 100, {100, 100}},   {99, 99, 4294967295u, 4294967295u, {1, 1}},
      {4294967295u, 3, 1, 1, {0, 1}},
  };
  for (Layout layout : {Layout::Grey8, Layout::Rgb16, Layout::RgbaF32}) {
    const Raster img = coded_raster(layout, 100, 100);
    for (const Case& c : cases) {
      const Raster out = crop(img, c.x, c.y, c.width, c.height);
      ASSERT_EQ(out.layout(), layout);
      ASSERT_EQ(out.width(), c.want.width) << c.x << "," << c.y;
      ASSERT_EQ(out.height(), c.want.height) << c.x << "," << c.y;
      for (std::uint32_t y = 0; y < out.height(); ++y) {
        for (std::uint32_t x = 0; x < out.width(); ++x) {
          ASSERT_TRUE(same_pixel(out, x, y, img, c.x + x, c.y + y));
        }
      }
    }
  }
}

// ---- round corner ---------------------------------------------------------

constexpr Px kClear{0, 0, 0, 0};

// The corner offsets (from each corner) that the mask must clear, and the
// first ones it must keep.
TEST(RoundCorner, ClearsExactlyThePixelsOutsideTheCircle) {
  struct Case {
    Size size;
    std::uint32_t radius;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cleared;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
  };
  // The rows fit clearing (x, y) when (r - x)² + (r - y)² > r². For r = 100, (29, 29) gives 10082
  // and goes, (30, 30) gives 9800 and stays, and (100, 0) gives exactly 10000 and stays too.
  const Case cases[] = {
      {{4, 4}, 2, {{0, 0}, {1, 0}, {0, 1}}, {{1, 1}}},
      {{5, 6}, 1, {{0, 0}}, {{1, 0}, {0, 1}, {1, 1}}},
      // r = min(1000, 300 / 2, 200 / 2) = 100.
      // With r = H / 2 the whole first column falls outside the circle.
      {{300, 200},
       1000,
       {{0, 0}, {29, 29}, {99, 0}, {0, 99}, {13, 50}},
       {{30, 30}, {100, 0}, {99, 99}, {14, 50}, {50, 14}}},
  };
  for (const Case& c : cases) {
    const Raster img = coded_raster(Layout::Rgb8, c.size.width, c.size.height);
    const Raster rgba = to_rgba8(img);
    const Raster out = round_corner(img, c.radius);
    ASSERT_EQ(out.layout(), Layout::Rgba8);
    const std::uint32_t w = c.size.width;
    const std::uint32_t h = c.size.height;
    // Mirrors an offset into all four corners, so each listed pair also checks that the mask is
    // symmetric.
    auto corners = [&](std::pair<std::uint32_t, std::uint32_t> p) {
      const auto [x, y] = p;
      return std::array<std::pair<std::uint32_t, std::uint32_t>, 4>{
          {{x, y}, {w - 1 - x, y}, {x, h - 1 - y}, {w - 1 - x, h - 1 - y}}};
    };
    for (auto p : c.cleared) {
      for (auto [x, y] : corners(p))
        EXPECT_EQ(rgba_at(out, x, y), kClear) << x << "," << y;
    }
    for (auto p : c.kept) {
      for (auto [x, y] : corners(p))
        EXPECT_EQ(rgba_at(out, x, y), rgba_at(rgba, x, y)) << x << "," << y;
    }
  }
}

TEST(RoundCorner, CountsTheClearedPixels) {
  // With r = 2 three pixels per corner go; nothing else changes.
  const Raster img = filled_raster(Layout::Rgba8, 9, 7, 200);
  const Raster out = round_corner(img, 2);
  int cleared = 0;
  for (std::uint32_t y = 0; y < 7; ++y) {
    for (std::uint32_t x = 0; x < 9; ++x) {
      const Px px = rgba_at(out, x, y);
      if (px == kClear) {
        ++cleared;
      } else {
        // The fill gives alpha 200 as well, so a kept pixel cannot be mistaken for a cleared one
        // and a change to its alpha would show.
        ASSERT_EQ(px, (Px{200, 200, 200, 200}));
      }
    }
  }
  EXPECT_EQ(cleared, 12);
}

TEST(RoundCorner, ZeroEffectiveRadiusKeepsTheLayout) {
  struct Case {
    Size size;
    std::uint32_t radius;
  };
  // The radius is capped at half of each side in whole numbers, so a side of 1 gives 1 / 2 = 0.
  // The input then comes back as Grey16, not converted to Rgba8.
  const Case cases[] = {{{10, 10}, 0}, {{1, 50}, 10}, {{50, 1}, 10}};
  for (const Case& c : cases) {
    const Raster img = coded_raster(Layout::Grey16, c.size.width, c.size.height);
    EXPECT_TRUE(same_pixels(round_corner(img, c.radius), img));
  }
}

// ---- border ---------------------------------------------------------------

TEST(Border, PaintsABandOfAtMostFiftyPixels) {
  const Raster img = coded_raster(Layout::Rgb8, 400, 300);
  const Raster rgba = to_rgba8(img);
  const Raster out = border(img, 80, "#22D3EE");
  ASSERT_EQ(out.layout(), Layout::Rgba8);
  ASSERT_EQ(out.width(), 400u);
  ASSERT_EQ(out.height(), 300u);
  const Px band{34, 211, 238, 255};
  for (std::uint32_t y = 0; y < 300; ++y) {
    for (std::uint32_t x = 0; x < 400; ++x) {
      // The requested 80 is cut to 50, leaving columns 50 to 349 and rows 50 to 249 as they were.
      const bool in_band = x < 50 || x >= 350 || y < 50 || y >= 250;
      ASSERT_EQ(rgba_at(out, x, y), in_band ? band : rgba_at(rgba, x, y)) << x << "," << y;
    }
  }
}

TEST(Border, PaintsSmallImagesEntirely) {
  const Size sizes[] = {{6, 6}, {3, 100}, {100, 3}, {1, 1}};
  for (Size s : sizes) {
    // On 6 × 6 the two 4-pixel bands overlap and leave no interior. The colour has alpha 0 and
    // must still replace the pixels, alpha included; blending it would leave the grey visible.
    const Raster out = border(coded_raster(Layout::Grey8, s.width, s.height), 4, "#22D3EE00");
    for (std::uint32_t y = 0; y < s.height; ++y) {
      for (std::uint32_t x = 0; x < s.width; ++x) {
        ASSERT_EQ(rgba_at(out, x, y), (Px{34, 211, 238, 0})) << s.width << "x" << s.height;
      }
    }
  }
}

TEST(Border, ZeroWidthAndEmptyImages) {
  const Raster img = coded_raster(Layout::RgbF32, 8, 8);
  // Width 0 returns the image in its own layout, whereas the empty image below, with a real width,
  // is still converted to Rgba8.
  EXPECT_TRUE(same_pixels(border(img, 0, "#000000"), img));
  const Raster empty = border(Raster::make(Layout::Grey8, 0, 5), 3, "#000000");
  EXPECT_EQ(empty.layout(), Layout::Rgba8);
  EXPECT_EQ(empty.width(), 0u);
  EXPECT_EQ(empty.height(), 5u);
}

}  // namespace
}  // namespace parvex_lib::image
