// The codec steps of job J1 on one 12-megapixel photo-like picture:
// decoding the JPEG, and encoding the 1920 × 1440 result at quality 85 with
// standard and with optimised Huffman tables (bytes reported as a counter).
// The resize between them is measured in image_resize_bench.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "image/codec.hpp"

namespace parvex_lib::image {
namespace {

// Smooth gradients and waves with grain on top, so that the encoder sees
// something like a photograph rather than flat colour or pure noise.
Raster photo_like(std::uint32_t w, std::uint32_t h) {
  Raster img = Raster::make(Layout::Rgb8, w, h);
  std::mt19937 rng(42);
  std::normal_distribution<float> grain(0.0f, 6.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = img.row8(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      float fx = static_cast<float>(x) / static_cast<float>(w),
            fy = static_cast<float>(y) / static_cast<float>(h);
      float base[3] = {120 + 90 * std::sin(fx * 7 + fy * 3), 110 + 80 * std::cos(fy * 9 - fx * 2),
                       100 + 70 * std::sin((fx + fy) * 13)};
      for (int c = 0; c < 3; ++c)
        row[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(base[c] + grain(rng), 0.0f, 255.0f));
    }
  }
  return img;
}

const std::string& photo_jpeg() {
  static const std::string jpeg = *encode_jpeg(photo_like(4000, 3000), 92);
  return jpeg;
}

const Raster& resized_photo() {
  static const Raster img = photo_like(1920, 1440);
  return img;
}

void BM_DecodeJpeg12MP(benchmark::State& state) {
  const std::string& jpeg = photo_jpeg();
  for (auto _ : state)
    benchmark::DoNotOptimize(decode_jpeg(jpeg));
}
BENCHMARK(BM_DecodeJpeg12MP)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg1920(benchmark::State& state) {
  auto tables = static_cast<HuffmanTables>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = encode_jpeg(resized_photo(), 85, tables);
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(tables == HuffmanTables::Optimised ? "optimised tables" : "standard tables");
}
BENCHMARK(BM_EncodeJpeg1920)
    ->Arg(static_cast<int>(HuffmanTables::Standard))
    ->Arg(static_cast<int>(HuffmanTables::Optimised))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parvex_lib::image
