// The text and image watermarks on one core over a 12-megapixel photo
// already in 8-bit RGBA, so that only the drawing is timed, not the
// conversion every painting op starts with. The font is loaded and the
// glyphs drawn before timing starts, as they are after a run's first file.
// Times are reported in milliseconds per photo.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "image/raster.hpp"
#include "image/transforms.hpp"

namespace {

using parvex_lib::image::Layout;
using parvex_lib::image::Raster;

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

Raster photo() {
  Raster img = Raster::make(Layout::Rgba8, kWidth, kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = img.row8(y);
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      row[x * 4 + 0] = static_cast<std::uint8_t>(x);
      row[x * 4 + 1] = static_cast<std::uint8_t>(y);
      row[x * 4 + 2] = 128;
      row[x * 4 + 3] = 255;
    }
  }
  return img;
}

// One text watermark: the photo goes in and comes back, as in the chain.
void text_watermark(benchmark::State& state, const char* position, std::uint32_t size) {
  Raster img = photo();
  const parvex_lib::image::TextWatermark text{"© Parvex 2026 水印", size, "#FFFFFF80", position,
                                              ""};
  auto warm = parvex_lib::image::watermark(std::move(img), text);
  if (!warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  img = std::move(*warm);
  for (auto _ : state) {
    img = *parvex_lib::image::watermark(std::move(img), text);
    benchmark::DoNotOptimize(img.row8(0));
  }
}
BENCHMARK_CAPTURE(text_watermark, centre_48, "center", 48)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(text_watermark, centre_200, "center", 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(text_watermark, tile_48, "tile", 48)->Unit(benchmark::kMillisecond);

// A 400 × 200 half-transparent logo laid over the photo.
void image_watermark(benchmark::State& state, const char* position) {
  Raster img = photo();
  Raster mark = Raster::make(Layout::Rgba8, 400, 200);
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 400; ++x)
      mark.row8(y)[x * 4 + 3] = static_cast<std::uint8_t>((x + y) % 256);
  for (auto _ : state) {
    img = parvex_lib::image::image_watermark(std::move(img), mark, position, 0.5f);
    benchmark::DoNotOptimize(img.row8(0));
  }
}
BENCHMARK_CAPTURE(image_watermark, bottom_right, "bottom-right")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(image_watermark, tile, "tile")->Unit(benchmark::kMillisecond);

}  // namespace
