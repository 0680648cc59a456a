// SIMD kernels of the resize op for 8-bit data: the vertical pass for every
// layout, and the horizontal pass over RGB and RGBA rows, two taps at a time
// with 16-bit multiplies and 32-bit sums.

#include "image/transform_resize_hwy.hpp"

#include <algorithm>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "image/transform_resize_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace parvex_lib::image::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One output row of the vertical pass: `count` source rows weighted and
// summed sample by sample, four vectors at a time so that the sums stay in
// registers across all taps.
void VerticalRowU8(const std::uint8_t* const* rows, const std::int16_t* weights,
                   std::uint32_t count, std::size_t n, std::uint8_t* out) {
  const hn::ScalableTag<std::int32_t> d32;
  const hn::Rebind<std::uint8_t, decltype(d32)> d8;
  const std::size_t lanes = hn::Lanes(d32);
  const auto half = hn::Set(d32, 1 << 13);
  std::size_t j = 0;
  for (; j + 4 * lanes <= n; j += 4 * lanes) {
    auto a0 = hn::Zero(d32);
    auto a1 = hn::Zero(d32);
    auto a2 = hn::Zero(d32);
    auto a3 = hn::Zero(d32);
    for (std::uint32_t k = 0; k < count; ++k) {
      const auto w = hn::Set(d32, weights[k]);
      const std::uint8_t* r = rows[k] + j;
      a0 = hn::Add(a0, hn::Mul(w, hn::PromoteTo(d32, hn::LoadU(d8, r))));
      a1 = hn::Add(a1, hn::Mul(w, hn::PromoteTo(d32, hn::LoadU(d8, r + lanes))));
      a2 = hn::Add(a2, hn::Mul(w, hn::PromoteTo(d32, hn::LoadU(d8, r + 2 * lanes))));
      a3 = hn::Add(a3, hn::Mul(w, hn::PromoteTo(d32, hn::LoadU(d8, r + 3 * lanes))));
    }
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<14>(hn::Add(a0, half))), d8, out + j);
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<14>(hn::Add(a1, half))), d8, out + j + lanes);
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<14>(hn::Add(a2, half))), d8, out + j + 2 * lanes);
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<14>(hn::Add(a3, half))), d8, out + j + 3 * lanes);
  }
  for (; j < n; ++j) {
    std::int32_t sum = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      sum += weights[k] * rows[k][j];
    }
    out[j] = static_cast<std::uint8_t>(std::clamp((sum + (1 << 13)) >> 14, 0, 255));
  }
}

#if HWY_TARGET == HWY_SCALAR

// Processors without 128-bit vectors take the same taps one at a time.
void HorizontalRowU8(const std::uint8_t* in, int channels, const std::uint32_t* first,
                     const std::uint32_t* pairs, std::uint32_t pair_count, std::uint32_t out_w,
                     std::uint8_t* out) {
  const std::size_t step = static_cast<std::size_t>(channels);
  for (std::uint32_t x = 0; x < out_w; ++x) {
    const std::uint8_t* s = in + first[x] * step;
    const std::uint32_t* w = pairs + static_cast<std::size_t>(x) * pair_count;
    std::int32_t sum[4] = {};
    for (std::uint32_t p = 0; p < pair_count; ++p, s += 2 * step) {
      const auto w0 = static_cast<std::int16_t>(w[p] & 0xFFFF);
      const auto w1 = static_cast<std::int16_t>(w[p] >> 16);
      for (std::size_t c = 0; c < step; ++c) {
        sum[c] += w0 * s[c] + w1 * s[step + c];
      }
    }
    for (std::size_t c = 0; c < step; ++c) {
      out[x * step + c] = static_cast<std::uint8_t>(std::clamp((sum[c] + (1 << 13)) >> 14, 0, 255));
    }
  }
}

#else

// Byte orders that turn two neighbouring pixels a, b into
// a0 b0 a1 b1 a2 b2 a3 b3, so that each channel's two taps sit side by side
// for the pairwise multiply-add. Lanes past the channel count are zeroed.
alignas(16) constexpr std::uint8_t kPairRgb[8] = {0, 3, 1, 4, 2, 5, 0x80, 0x80};
alignas(16) constexpr std::uint8_t kPairRgba[8] = {0, 4, 1, 5, 2, 6, 3, 7};

void HorizontalRowU8(const std::uint8_t* in, int channels, const std::uint32_t* first,
                     const std::uint32_t* pairs, std::uint32_t pair_count, std::uint32_t out_w,
                     std::uint8_t* out) {
  const hn::FixedTag<std::uint8_t, 8> d8;
  const hn::FixedTag<std::int16_t, 8> d16;
  const hn::FixedTag<std::int32_t, 4> d32;
  const hn::FixedTag<std::uint32_t, 4> du32;
  const hn::FixedTag<std::uint8_t, 4> d8x4;
  const auto order = hn::Load(d8, channels == 3 ? kPairRgb : kPairRgba);
  const auto half = hn::Set(d32, 1 << 13);
  const std::size_t step = static_cast<std::size_t>(channels);
  for (std::uint32_t x = 0; x < out_w; ++x) {
    const std::uint8_t* s = in + first[x] * step;
    const std::uint32_t* w = pairs + static_cast<std::size_t>(x) * pair_count;
    auto sum0 = hn::Zero(d32);
    auto sum1 = hn::Zero(d32);
    for (std::uint32_t p = 0; p < pair_count; ++p, s += 2 * step) {
      const auto bytes = hn::TableLookupBytesOr0(hn::LoadU(d8, s), order);
      const auto samples = hn::BitCast(d16, hn::PromoteTo(hn::FixedTag<std::uint16_t, 8>(), bytes));
      const auto weights = hn::BitCast(d16, hn::Set(du32, w[p]));
      sum0 = hn::ReorderWidenMulAccumulate(d32, samples, weights, sum0, sum1);
    }
    const auto sum = hn::RearrangeToOddPlusEven(sum0, sum1);
    const auto rounded = hn::ShiftRight<14>(hn::Add(sum, half));
    alignas(16) std::uint8_t px[4];
    hn::Store(hn::DemoteTo(d8x4, rounded), d8x4, px);
    std::memcpy(out + x * step, px, step);
  }
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace parvex_lib::image::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace parvex_lib::image {

HWY_EXPORT(HorizontalRowU8);
HWY_EXPORT(VerticalRowU8);

void vertical_row_u8_simd(const std::uint8_t* const* rows, const std::int16_t* weights,
                          std::uint32_t count, std::size_t n, std::uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(VerticalRowU8)(rows, weights, count, n, out);
}

void horizontal_row_u8_simd(const std::uint8_t* in, int channels, const std::uint32_t* first,
                            const std::uint32_t* pairs, std::uint32_t pair_count,
                            std::uint32_t out_w, std::uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(HorizontalRowU8)(in, channels, first, pairs, pair_count, out_w, out);
}

}  // namespace parvex_lib::image
#endif
