// The Lanczos3 resampler on one core: a 12-megapixel photo to 1920 wide,
// the resize step of the batch job that dominates its time after decoding.
// Each iteration is one image; times are reported in milliseconds.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "image/raster.hpp"
#include "image/transforms.hpp"

namespace {

using parvex_lib::image::Aspect;
using parvex_lib::image::Layout;
using parvex_lib::image::Raster;

// Gradients with fine noise on top, so that no pass can take a shortcut on
// flat data and the samples are not all in cache-friendly runs.
Raster textured(Layout layout, std::uint32_t w, std::uint32_t h) {
  Raster img = Raster::make(layout, w, h);
  const int ch = parvex_lib::image::channels(layout);
  const int bytes = parvex_lib::image::bytes_per_sample(layout);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w * ch; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double v = 0.5 + 0.3 * std::sin(x * 0.01 + y * 0.02) + ((seed >> 24) - 128) / 1024.0;
      const double clamped = std::fmin(std::fmax(v, 0.0), 1.0);
      if (bytes == 1) {
        img.row8(y)[x] = static_cast<std::uint8_t>(clamped * 255);
      } else if (bytes == 2) {
        img.row16(y)[x] = static_cast<std::uint16_t>(clamped * 65535);
      } else {
        img.rowf(y)[x] = static_cast<float>(clamped);
      }
    }
  }
  return img;
}

void resize_to_1920(benchmark::State& state, Layout layout) {
  const Raster photo = textured(layout, 4000, 3000);
  const auto target = parvex_lib::image::resize_target({photo.width(), photo.height()}, 1920,
                                                       std::nullopt, Aspect::Keep);
  // The resampler itself: resize() takes its image by value, and copying the
  // source every iteration would be measured too.
  for (auto _ : state) {
    Raster out = parvex_lib::image::resample_lanczos3(photo, target);
    benchmark::DoNotOptimize(out.bytes().data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(resize_to_1920, rgb8, Layout::Rgb8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize_to_1920, rgba8, Layout::Rgba8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize_to_1920, grey8, Layout::Grey8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize_to_1920, rgb16, Layout::Rgb16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize_to_1920, rgbf32, Layout::RgbF32)->Unit(benchmark::kMillisecond);

}  // namespace
