// How close shrink-on-load stays to the full decode: for each JPEG given,
// resizes it to the width asked (keeping its aspect) once from the full
// decode and once from libjpeg's reduced decode, as an image run does, and
// prints the PSNR between the two results.
//
//   parvex_shrink_psnr WIDTH photo.jpg...

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/codec.hpp"
#include "image/transforms.hpp"
#include "platform/platform.hpp"

using namespace parvex_lib;
using namespace parvex_lib::image;

namespace {

double psnr(const Raster& a, const Raster& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.bytes().size(); ++i) {
    double d = double(a.bytes()[i]) - double(b.bytes()[i]);
    sum += d * d;
  }
  double mse = sum / static_cast<double>(a.bytes().size());
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WIDTH photo.jpg...\n", argv[0]);
    return 2;
  }
  auto width = static_cast<std::uint32_t>(std::atoi(argv[1]));
  double worst = INFINITY;
  for (int i = 2; i < argc; ++i) {
    auto bytes = platform::read_file(argv[i]);
    if (!bytes) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      return 1;
    }
    auto full = decode_jpeg(*bytes);
    if (!full) {
      std::fprintf(stderr, "%s: %s\n", argv[i], full.error().c_str());
      return 1;
    }
    Size target = resize_target({full->width(), full->height()}, width, std::nullopt, Aspect::Keep);
    Raster want = resample_lanczos3(*full, target);
    auto reduced = decode_jpeg_reduced(*bytes, [&](std::uint32_t, std::uint32_t) {
      return AtLeast{.width = target.width, .height = target.height};
    });
    if (!reduced) {
      std::fprintf(stderr, "%s: %s\n", argv[i], reduced.error().c_str());
      return 1;
    }
    double d = reduced->reduction;
    Raster got = resample_lanczos3_spanning(std::move(reduced->image), target, full->width() / d,
                                            full->height() / d);
    double p = psnr(got, want);
    worst = std::min(worst, p);
    fmt::print("{}: {}x{} decoded at {}x{}, resized to {}x{}: PSNR {:.2f} dB\n", argv[i],
               full->width(), full->height(), full->width() / reduced->reduction,
               full->height() / reduced->reduction, target.width, target.height, p);
  }
  fmt::print("lowest PSNR: {:.2f} dB\n", worst);
  return 0;
}
