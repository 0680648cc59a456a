// The codec steps of job J1 on one 12-megapixel photo-like picture:
// decoding the JPEG, and encoding the 1920 × 1440 result at quality 85 with
// standard and with optimised Huffman tables (bytes reported as a counter).
// The resize between them is measured in image_resize_bench. Beside the
// JPEG decode, the same picture as an iPhone-like HEIC (HEVC, 4:2:0, made
// here with libheif's x265 encoder) and as an AVIF decoded through the
// program's own decoder, so that the two can be compared in one run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include <libheif/heif.h>

#include <stdexcept>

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

heif_error write_to_string(heif_context*, const void* data, std::size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The photo as a HEIF file of `compression` at quality 50, through libheif's
// own encoders (x265 for HEVC, aom for AV1).
std::string photo_heif(heif_compression_format compression) {
  const Raster photo = photo_like(4000, 3000);
  heif_image* image = nullptr;
  heif_image_create(4000, 3000, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, 4000, 3000, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (std::uint32_t y = 0; y < 3000; ++y)
    std::copy_n(photo.row8(y), photo.stride(), plane + std::size_t{y} * stride);
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(ctx, compression, &encoder).code != heif_error_Ok)
    throw std::runtime_error("libheif has no encoder for this format");
  heif_encoder_set_lossy_quality(encoder, 50);
  heif_context_encode_image(ctx, image, encoder, nullptr, nullptr);
  std::string out;
  heif_writer writer{1, write_to_string};
  heif_context_write(ctx, &writer, &out);
  heif_encoder_release(encoder);
  heif_image_release(image);
  heif_context_free(ctx);
  return out;
}

void BM_DecodeHeif12MP(benchmark::State& state) {
  const bool avif = state.range(0) == 1;
  static const std::string heic = photo_heif(heif_compression_HEVC);
  static const std::string av1 = photo_heif(heif_compression_AV1);
  const std::string& file = avif ? av1 : heic;
  for (auto _ : state)
    benchmark::DoNotOptimize(decode_image(file, avif ? ImageFormat::Avif : ImageFormat::Heif));
  state.counters["bytes"] = static_cast<double>(file.size());
  state.SetLabel(avif ? "AVIF" : "HEIC");
}
BENCHMARK(BM_DecodeHeif12MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
