// The thumbnails a HEIC or AVIF file holds beside its image (libheif), as
// the page's lists take them: any bytes give a thumbnail or nothing; a
// thumbnail has a size within the decoding limit, exactly the pixels its
// size says, and a longer side of at least what was asked.
// Inputs over 1 MiB are skipped: the seeds are a few hundred bytes, and a
// larger input only spends the run's time in the library's inner loops.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/codec.hpp"

namespace image = parvex_lib::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20))
    return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::uint32_t kMinSide = 4;
  auto thumb = image::decode_heif_thumbnail(bytes, kMinSide);
  if (!thumb)
    return 0;
  const image::Raster& img = thumb->image;
  if (image::over_decode_limit(img.width(), img.height(), img.pixel_bytes()) ||
      img.bytes().size() != img.stride() * img.height() ||
      std::max(img.width(), img.height()) < kMinSide)
    std::abort();
  return 0;
}
