// The resize op: the target-size arithmetic and a separable Lanczos3
// resampler for every layout.
//
// Each axis is one pass. The weights of every output row or column are
// computed once per pass: 8-bit data uses 14-bit fixed-point weights that sum
// to exactly 1.0 (so flat areas stay exactly flat), 16-bit and float data use
// float weights. Taps that fall outside the source repeat its edge pixel.
// The 8-bit passes run in the vectorised kernels of transform_resize_hwy.cpp;
// 16-bit and float data, and the horizontal pass over 8-bit grey and grey
// with alpha, use the loops below.

#include "image/transforms.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#include "image/transform_resize_hwy.hpp"

namespace parvex_lib::image {
namespace {

// ---- parameters -----------------------------------------------------------

constexpr double kLanczosRadius = 3.0;
constexpr int kFixedBits = 14;
constexpr std::int32_t kFixedOne = 1 << kFixedBits;
// The horizontal pass gathers interleaved pixels and costs about twice the
// vertical pass, which runs straight along rows; used to pick the pass order.
constexpr double kHorizontalCost = 2.0;
// How far past a row's last pixel the horizontal SIMD kernel may load.
constexpr std::size_t kSimdOverread = 8;

// ---- per-pixel kernels ----------------------------------------------------

double sinc(double x) {
  if (x == 0.0) {
    return 1.0;
  }
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) {
  return std::abs(x) < kLanczosRadius ? sinc(x) * sinc(x / kLanczosRadius) : 0.0;
}

// What each sample type accumulates in and how a sum becomes a sample.
template <class T>
struct Sample;

template <>
struct Sample<std::uint8_t> {
  using Weight = std::int16_t;
  using Acc = std::int32_t;
  // Both factors fit in 16 bits, which lets the compiler use 16-bit
  // multiplies with 32-bit results.
  static Acc product(Weight w, std::uint8_t s) {
    return static_cast<Acc>(w) * static_cast<Acc>(static_cast<std::int16_t>(s));
  }
  static std::uint8_t finish(Acc acc) {
    return static_cast<std::uint8_t>(std::clamp((acc + kFixedOne / 2) >> kFixedBits, 0, 255));
  }
};

template <>
struct Sample<std::uint16_t> {
  using Weight = float;
  using Acc = float;
  static Acc product(Weight w, std::uint16_t s) { return w * static_cast<Acc>(s); }
  static std::uint16_t finish(Acc acc) {
    return static_cast<std::uint16_t>(std::clamp(acc + 0.5f, 0.0f, 65535.0f));
  }
};

template <>
struct Sample<float> {
  using Weight = float;
  using Acc = float;
  static Acc product(Weight w, float s) { return w * s; }
  static float finish(Acc acc) { return acc; }
};

// The taps of one pass: output i reads `count` consecutive source samples
// starting at first[i], weighted by weights[i * count + k].
template <class W>
struct Taps {
  std::uint32_t count = 0;
  std::vector<std::uint32_t> first;
  std::vector<W> weights;
};

// Float weights of one output position, folded onto the source range and
// normalised to sum 1. Returns the first source index they apply to.
std::uint32_t position_weights(std::uint32_t i, std::uint32_t in, double scale, double support,
                               double filter_scale, std::vector<double>& w) {
  const double center = (i + 0.5) * scale;
  const auto lo = static_cast<std::int64_t>(std::floor(center - support + 0.5));
  const auto hi = static_cast<std::int64_t>(std::floor(center + support + 0.5));
  const std::int64_t first = std::clamp<std::int64_t>(lo, 0, in - 1);
  const std::int64_t last = std::clamp<std::int64_t>(hi - 1, 0, in - 1);
  w.assign(static_cast<std::size_t>(last - first + 1), 0.0);
  double sum = 0.0;
  for (std::int64_t k = lo; k < hi; ++k) {
    const double v = lanczos3((k + 0.5 - center) / filter_scale);
    w[static_cast<std::size_t>(std::clamp(k, first, last) - first)] += v;
    sum += v;
  }
  for (double& v : w) {
    v = sum != 0.0 ? v / sum : 0.0;
  }
  return static_cast<std::uint32_t>(first);
}

// Rounds normalised weights to fixed point so that they sum to exactly one;
// the rounding remainder goes to the largest weight.
void store_weights(const std::vector<double>& w, std::int16_t* out) {
  std::int32_t total = 0;
  std::size_t largest = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    out[k] = static_cast<std::int16_t>(std::lround(w[k] * kFixedOne));
    total += out[k];
    largest = w[k] > w[largest] ? k : largest;
  }
  out[largest] = static_cast<std::int16_t>(out[largest] + (kFixedOne - total));
}

void store_weights(const std::vector<double>& w, float* out) {
  std::transform(w.begin(), w.end(), out, [](double v) { return static_cast<float>(v); });
}

// Whether a pass wants an even tap count (the SIMD kernel takes taps in
// pairs); the extra tap has weight zero.
enum class TapCount { Any, Even };

// Builds the taps for resampling `in` samples, whose content spans `span`
// of them (`in` itself, or less when the last one stands for part of a
// pixel), to `out` samples. Every output gets the same tap count; positions
// near the edges are shifted inwards and padded with zero weights.
template <class W>
Taps<W> make_taps(std::uint32_t in, double span, std::uint32_t out,
                  TapCount parity = TapCount::Any) {
  const double scale = span / out;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kLanczosRadius * filter_scale;
  // The window [center − support, center + support) never holds more than
  // ceil(2 × support) + 1 whole samples.
  auto count = static_cast<std::uint32_t>(std::ceil(2 * support)) + 1;
  count += parity == TapCount::Even ? count % 2 : 0;
  Taps<W> taps;
  taps.count = std::min(in, count);
  taps.first.resize(out);
  taps.weights.assign(static_cast<std::size_t>(out) * taps.count, W{});
  std::vector<double> w;
  for (std::uint32_t i = 0; i < out; ++i) {
    const std::uint32_t first = position_weights(i, in, scale, support, filter_scale, w);
    const std::uint32_t start = std::min(first, in - taps.count);
    taps.first[i] = start;
    store_weights(w,
                  taps.weights.data() + static_cast<std::size_t>(i) * taps.count + (first - start));
  }
  return taps;
}

// ---- the workers that fill the output -------------------------------------

// One output row from `count` source rows; runs straight along the rows so
// that the compiler can vectorise it.
template <class T>
void vertical_row(const Raster& src, std::uint32_t first, const typename Sample<T>::Weight* w,
                  std::uint32_t count, T* out, std::vector<typename Sample<T>::Acc>& acc) {
  using Acc = typename Sample<T>::Acc;
  std::fill(acc.begin(), acc.end(), Acc{});
  const std::size_t n = acc.size();
  Acc* a = acc.data();
  // Two source rows per sweep halve the loads and stores of the sums.
  std::uint32_t k = 0;
  for (; k + 1 < count; k += 2) {
    const auto w0 = w[k];
    const auto w1 = w[k + 1];
    const T* in0 = reinterpret_cast<const T*>(src.row8(first + k));
    const T* in1 = reinterpret_cast<const T*>(src.row8(first + k + 1));
    for (std::size_t j = 0; j < n; ++j) {
      a[j] += Sample<T>::product(w0, in0[j]) + Sample<T>::product(w1, in1[j]);
    }
  }
  if (k < count) {
    const auto wk = w[k];
    const T* in = reinterpret_cast<const T*>(src.row8(first + k));
    for (std::size_t j = 0; j < n; ++j) {
      a[j] += Sample<T>::product(wk, in[j]);
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    out[j] = Sample<T>::finish(acc[j]);
  }
}

// 8-bit rows go through the SIMD kernel.
Raster vertical_pass_simd(const Raster& src, std::uint32_t out_h, double span) {
  const auto taps = make_taps<std::int16_t>(src.height(), span, out_h);
  Raster dst = Raster::make(src.layout(), src.width(), out_h);
  std::vector<const std::uint8_t*> rows(taps.count);
  for (std::uint32_t y = 0; y < out_h; ++y) {
    for (std::uint32_t k = 0; k < taps.count; ++k) {
      rows[k] = src.row8(taps.first[y] + k);
    }
    vertical_row_u8_simd(rows.data(), taps.weights.data() + std::size_t{y} * taps.count, taps.count,
                         dst.stride(), dst.row8(y));
  }
  return dst;
}

template <class T>
Raster vertical_pass(const Raster& src, std::uint32_t out_h, double span) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return vertical_pass_simd(src, out_h, span);
  } else {
    const auto taps = make_taps<typename Sample<T>::Weight>(src.height(), span, out_h);
    Raster dst = Raster::make(src.layout(), src.width(), out_h);
    std::vector<typename Sample<T>::Acc> acc(dst.stride() / sizeof(T));
    for (std::uint32_t y = 0; y < out_h; ++y) {
      vertical_row<T>(src, taps.first[y], taps.weights.data() + std::size_t{y} * taps.count,
                      taps.count, reinterpret_cast<T*>(dst.row8(y)), acc);
    }
    return dst;
  }
}

// One output row from one source row; C channels per pixel.
template <class T, int C>
void horizontal_row(const T* in, const Taps<typename Sample<T>::Weight>& taps, std::uint32_t out_w,
                    T* out) {
  using Acc = typename Sample<T>::Acc;
  for (std::uint32_t x = 0; x < out_w; ++x) {
    const T* s = in + static_cast<std::size_t>(taps.first[x]) * C;
    const auto* w = taps.weights.data() + static_cast<std::size_t>(x) * taps.count;
    Acc a[C] = {};
    for (std::uint32_t k = 0; k < taps.count; ++k) {
      for (int c = 0; c < C; ++c) {
        a[c] += Sample<T>::product(w[k], s[k * C + c]);
      }
    }
    for (int c = 0; c < C; ++c) {
      out[static_cast<std::size_t>(x) * C + c] = Sample<T>::finish(a[c]);
    }
  }
}

// The 8-bit RGB and RGBA pass through the SIMD kernel, with the weights
// packed in pairs. The kernel loads up to 8 bytes past the last pixel it
// reads; a row followed by fewer bytes than that is copied into a padded
// buffer first.
Raster horizontal_pass_simd(const Raster& src, int channels, const Taps<std::int16_t>& taps,
                            std::uint32_t out_w) {
  const std::uint32_t pair_count = taps.count / 2;
  std::vector<std::uint32_t> pairs(taps.weights.size() / 2);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    pairs[i] = static_cast<std::uint16_t>(taps.weights[2 * i]) |
               static_cast<std::uint32_t>(static_cast<std::uint16_t>(taps.weights[2 * i + 1]))
                   << 16;
  }
  Raster dst = Raster::make(src.layout(), out_w, src.height());
  // Rows are stored back to back, so only the last row or two need the copy.
  std::vector<std::uint8_t> padded(src.stride() + kSimdOverread);
  for (std::uint32_t y = 0; y < src.height(); ++y) {
    const std::uint8_t* row = src.row8(y);
    if (std::size_t{src.height() - 1 - y} * src.stride() < kSimdOverread) {
      std::memcpy(padded.data(), row, src.stride());
      row = padded.data();
    }
    horizontal_row_u8_simd(row, channels, taps.first.data(), pairs.data(), pair_count, out_w,
                           dst.row8(y));
  }
  return dst;
}

template <class T, int C>
Raster horizontal_pass(const Raster& src, std::uint32_t out_w, double span) {
  if constexpr (std::is_same_v<T, std::uint8_t> && C >= 3) {
    const auto taps = make_taps<std::int16_t>(src.width(), span, out_w, TapCount::Even);
    if (taps.count % 2 == 0) {
      return horizontal_pass_simd(src, C, taps, out_w);
    }
  }
  const auto taps = make_taps<typename Sample<T>::Weight>(src.width(), span, out_w);
  Raster dst = Raster::make(src.layout(), out_w, src.height());
  for (std::uint32_t y = 0; y < src.height(); ++y) {
    horizontal_row<T, C>(reinterpret_cast<const T*>(src.row8(y)), taps, out_w,
                         reinterpret_cast<T*>(dst.row8(y)));
  }
  return dst;
}

// ---- validation and set-up ------------------------------------------------

template <class T>
Raster horizontal_pass_for(const Raster& src, std::uint32_t out_w, double span) {
  switch (channels(src.layout())) {
    case 1:
      return horizontal_pass<T, 1>(src, out_w, span);
    case 2:
      return horizontal_pass<T, 2>(src, out_w, span);
    case 3:
      return horizontal_pass<T, 3>(src, out_w, span);
    default:
      return horizontal_pass<T, 4>(src, out_w, span);
  }
}

// Work of a pass in samples × taps, to choose the cheaper order.
double pass_cost(std::uint32_t in, std::uint32_t out, double other_side) {
  return other_side * out * std::max(1.0, static_cast<double>(in) / out);
}

// Whether a resize of both sides runs its vertical pass first: the cheaper
// order.
bool vertical_first(Size source, Size target) {
  const double v_first = pass_cost(source.height, target.height, source.width) +
                         kHorizontalCost * pass_cost(source.width, target.width, target.height);
  const double h_first = kHorizontalCost * pass_cost(source.width, target.width, source.height) +
                         pass_cost(source.height, target.height, target.width);
  return v_first <= h_first;
}

// How many source pixels the content spans on each axis: the size itself,
// or less when the last column or row stands for part of a pixel.
struct Span {
  double width = 0;
  double height = 0;
};

Span whole(const Raster& img) {
  return {static_cast<double>(img.width()), static_cast<double>(img.height())};
}

template <class T>
Raster resample_as(const Raster& img, Size target, Span span) {
  const bool resize_w = target.width != img.width() || span.width != img.width();
  const bool resize_h = target.height != img.height() || span.height != img.height();
  if (resize_w && resize_h && vertical_first({img.width(), img.height()}, target)) {
    return horizontal_pass_for<T>(vertical_pass<T>(img, target.height, span.height), target.width,
                                  span.width);
  }
  if (!resize_w) {
    return vertical_pass<T>(img, target.height, span.height);
  }
  Raster out = horizontal_pass_for<T>(img, target.width, span.width);
  return resize_h ? vertical_pass<T>(out, target.height, span.height) : out;
}

std::uint32_t cut_to_u32(double v) {
  // NaN and negatives become 0; the fraction is dropped.
  if (!(v > 0.0)) {
    return 0;
  }
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

// The smaller of two ratios, skipping one that is not a number.
double smaller_ratio(double a, double b) {
  if (std::isnan(a)) {
    return b;
  }
  if (std::isnan(b)) {
    return a;
  }
  return std::min(a, b);
}

// ---- alpha ----------------------------------------------------------------

// Colour is resampled premultiplied by alpha, so that transparent pixels,
// whatever colour they hold, add nothing to their neighbours' colour (no
// dark fringe where opaque meets transparent). 8-bit samples stay 8-bit
// (the SIMD passes stay in use); fully opaque pixels come back exactly.
std::uint8_t div255(std::uint32_t v) {
  return static_cast<std::uint8_t>((v + 128 + ((v + 128) >> 8)) >> 8);
}

// Calls `f(colour sample, alpha)` for every colour sample of every pixel;
// alpha is the pixel's last channel.
template <class T, class F>
void for_each_colour(Raster& img, F f) {
  const int c_count = channels(img.layout());
  for (std::uint32_t y = 0; y < img.height(); ++y) {
    T* p = reinterpret_cast<T*>(img.row8(y));
    for (std::uint32_t x = 0; x < img.width(); ++x, p += c_count) {
      const T a = p[c_count - 1];
      for (int c = 0; c + 1 < c_count; ++c)
        f(p[c], a);
    }
  }
}

template <class T>
void premultiply(Raster& img) {
  for_each_colour<T>(img, [](T& s, T a) {
    if constexpr (std::is_same_v<T, std::uint8_t>)
      s = div255(std::uint32_t{s} * a);
    else if constexpr (std::is_same_v<T, std::uint16_t>)
      s = static_cast<std::uint16_t>((std::uint32_t{s} * a + 32767u) / 65535u);
    else
      s = s * a;
  });
}

// Back to straight alpha; a colour left where alpha is zero becomes zero,
// and Lanczos overshoot above alpha is clamped.
template <class T>
void unpremultiply(Raster& img) {
  for_each_colour<T>(img, [](T& s, T a) {
    if constexpr (std::is_same_v<T, float>) {
      s = a > 0.0f ? s / a : 0.0f;
    } else {
      constexpr std::uint32_t kMax = std::numeric_limits<T>::max();
      const std::uint32_t v = std::min<std::uint32_t>(s, a);
      s = a == 0 ? T{0} : static_cast<T>((v * kMax + a / 2u) / a);
    }
  });
}

template <class T>
Raster resample_with_alpha_as(Raster img, Size target, Span span) {
  premultiply<T>(img);
  Raster out = resample_as<T>(img, target, span);
  unpremultiply<T>(out);
  return out;
}

// Every channel resampled on its own; a zero target or an empty source
// gives a zero-filled raster.
Raster resample_channels(const Raster& img, Size target, Span span) {
  if (target.width == 0 || target.height == 0 || img.empty()) {
    return Raster::make(img.layout(), target.width, target.height);
  }
  switch (bytes_per_sample(img.layout())) {
    case 1:
      return resample_as<std::uint8_t>(img, target, span);
    case 2:
      return resample_as<std::uint16_t>(img, target, span);
    default:
      return resample_as<float>(img, target, span);
  }
}

bool premultiplies(const Raster& img, Size target) {
  return has_alpha(img.layout()) && !img.empty() && target.width != 0 && target.height != 0;
}

// resample_lanczos3 of an image that the caller gives away: with alpha it
// is premultiplied in place.
Raster resample_owned(Raster img, Size target, Span span) {
  if (!premultiplies(img, target)) {
    return resample_channels(img, target, span);
  }
  switch (bytes_per_sample(img.layout())) {
    case 1:
      return resample_with_alpha_as<std::uint8_t>(std::move(img), target, span);
    case 2:
      return resample_with_alpha_as<std::uint16_t>(std::move(img), target, span);
    default:
      return resample_with_alpha_as<float>(std::move(img), target, span);
  }
}

}  // namespace

// ---- the documented entry points -----------------------------------------

Size resize_target(Size current, std::optional<std::uint32_t> width,
                   std::optional<std::uint32_t> height, Aspect aspect) {
  if (!width && !height) {
    return current;
  }
  const std::uint32_t tw = width.value_or(current.width);
  const std::uint32_t th = height.value_or(current.height);
  if (aspect == Aspect::Stretch) {
    return {tw, th};
  }
  const double w = current.width;
  const double h = current.height;
  const double r = smaller_ratio(tw / w, th / h);
  return {cut_to_u32(w * r), cut_to_u32(h * r)};
}

Raster resample_lanczos3(const Raster& img, Size target) {
  return premultiplies(img, target) ? resample_owned(img, target, whole(img))
                                    : resample_channels(img, target, whole(img));
}

Raster resample_lanczos3_spanning(Raster img, Size target, double span_width, double span_height) {
  const Span span{std::max(1.0, std::min(span_width, static_cast<double>(img.width()))),
                  std::max(1.0, std::min(span_height, static_cast<double>(img.height())))};
  return resample_owned(std::move(img), target, span);
}

std::uint64_t resample_peak_pixels(Size source, Size target) {
  const auto pixels = [](std::uint64_t w, std::uint64_t h) { return w * h; };
  std::uint64_t result = pixels(target.width, target.height);
  if (target.width == source.width || target.height == source.height || source.width == 0 ||
      source.height == 0 || result == 0)
    return result;
  std::uint64_t between = vertical_first(source, target) ? pixels(source.width, target.height)
                                                         : pixels(target.width, source.height);
  return std::max(result, between);
}

Raster resize(Raster img, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
              Aspect aspect) {
  const Size current{img.width(), img.height()};
  const Size target = resize_target(current, width, height, aspect);
  if (target == current) {
    return img;
  }
  const Span span = whole(img);
  return resample_owned(std::move(img), target, span);
}

}  // namespace parvex_lib::image
