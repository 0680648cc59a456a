// The BMP decoder (stb_image), through decode_image.
// Any bytes either decode or fail with a message; what decodes has a size
// within the decoding limit and exactly the pixels its size says.
// Inputs over 1 MiB are skipped: the seeds are a few hundred bytes, and a
// larger input only spends the run's time in the library's inner loops.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/codec.hpp"

namespace image = parvex_lib::image;

namespace {

void check(const image::Raster& img) {
  if (image::over_decode_limit(img.width(), img.height(), img.pixel_bytes()) ||
      img.bytes().size() != img.stride() * img.height())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20))
    return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto img = image::decode_image(bytes, image::ImageFormat::Bmp))
    check(*img);
  return 0;
}
