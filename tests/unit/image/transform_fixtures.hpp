#pragma once

// Small synthetic rasters for the transform tests: every sample gets a value
// that tells where it came from, so a misplaced pixel or channel shows.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "image/raster.hpp"

namespace parvex_lib::image::testing {

// Sample value of channel `c` of pixel (x, y), small enough for 8 bits on
// images up to 64 × 64 and distinct per channel.
inline std::uint32_t sample_code(std::uint32_t x, std::uint32_t y, int c) {
  return (x * 7 + y * 13 + static_cast<std::uint32_t>(c) * 61) % 251;
}

inline int sample_count(const Raster& img) {
  return channels(img.layout());
}

// Reads one sample as a double, whatever the layout.
inline double sample_at(const Raster& img, std::uint32_t x, std::uint32_t y, int c) {
  const std::size_t i = std::size_t{x} * channels(img.layout()) + c;
  switch (bytes_per_sample(img.layout())) {
    case 1:
      return img.row8(y)[i];
    case 2:
      return img.row16(y)[i];
    default:
      return img.rowf(y)[i];
  }
}

inline void set_sample(Raster& img, std::uint32_t x, std::uint32_t y, int c, double v) {
  const std::size_t i = std::size_t{x} * channels(img.layout()) + c;
  switch (bytes_per_sample(img.layout())) {
    case 1:
      img.row8(y)[i] = static_cast<std::uint8_t>(v);
      break;
    case 2:
      img.row16(y)[i] = static_cast<std::uint16_t>(v);
      break;
    default:
      img.rowf(y)[i] = static_cast<float>(v);
      break;
  }
}

// A raster whose samples are sample_code(x, y, c) (scaled by 257 for 16-bit
// and to 0..1 for float layouts).
inline Raster coded_raster(Layout layout, std::uint32_t w, std::uint32_t h) {
  Raster img = Raster::make(layout, w, h);
  const double scale = bytes_per_sample(layout) == 1   ? 1.0
                       : bytes_per_sample(layout) == 2 ? 257.0
                                                       : 1.0 / 255.0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels(layout); ++c) {
        set_sample(img, x, y, c, sample_code(x, y, c) * scale);
      }
    }
  }
  return img;
}

inline Raster filled_raster(Layout layout, std::uint32_t w, std::uint32_t h, double value) {
  Raster img = Raster::make(layout, w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels(layout); ++c) {
        set_sample(img, x, y, c, value);
      }
    }
  }
  return img;
}

inline std::array<std::uint8_t, 4> rgba_at(const Raster& img, std::uint32_t x, std::uint32_t y) {
  std::array<std::uint8_t, 4> px{};
  std::memcpy(px.data(), img.row8(y) + std::size_t{x} * 4, 4);
  return px;
}

inline bool same_pixel(const Raster& a, std::uint32_t ax, std::uint32_t ay, const Raster& b,
                       std::uint32_t bx, std::uint32_t by) {
  const std::size_t n =
      std::size_t{static_cast<unsigned>(channels(a.layout()))} * bytes_per_sample(a.layout());
  return std::memcmp(a.row8(ay) + ax * n, b.row8(by) + bx * n, n) == 0;
}

inline bool same_pixels(const Raster& a, const Raster& b) {
  if (a.layout() != b.layout() || a.width() != b.width() || a.height() != b.height()) {
    return false;
  }
  return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
}

}  // namespace parvex_lib::image::testing
