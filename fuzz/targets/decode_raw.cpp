// Camera RAW (LibRaw) developed in full and at half size, as
// lists and thumbnails ask, upright.

#include <cstddef>
#include <cstdint>

#include "decoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return parvex_fuzz::decode_input(data, size, parvex_fuzz::image::ImageFormat::Raw,
                                   parvex_fuzz::Reduced::Too);
}
