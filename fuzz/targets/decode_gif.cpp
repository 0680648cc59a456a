// The GIF decoder (giflib): the first frame, through decode_image.

#include <cstddef>
#include <cstdint>

#include "decoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return parvex_fuzz::decode_input(data, size, parvex_fuzz::image::ImageFormat::Gif);
}
