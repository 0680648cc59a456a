// The PNG decoder (and APNG's default image), through decode_image.

#include <cstddef>
#include <cstdint>

#include "decoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return parvex_fuzz::decode_input(data, size, parvex_fuzz::image::ImageFormat::Png);
}
