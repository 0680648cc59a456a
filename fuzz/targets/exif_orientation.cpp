// The EXIF orientation reader of the JPEG decoder, on an APP1 segment's
// payload as libjpeg hands it over: any bytes give an orientation of 1 to 8.
// Inputs over 64 KiB are skipped: no JPEG segment is longer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/codec.hpp"

namespace image = parvex_lib::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFF)
    return 0;
  const std::string_view app1(reinterpret_cast<const char*>(data), size);
  int orientation = image::exif_block_orientation(app1);
  if (orientation < 1 || orientation > 8)
    std::abort();
  return 0;
}
