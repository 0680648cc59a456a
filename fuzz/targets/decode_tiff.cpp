// The TIFF decoder (libtiff), orientation applied.

#include <cstddef>
#include <cstdint>

#include "decoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return parvex_fuzz::decode_input(data, size, parvex_fuzz::image::ImageFormat::Tiff);
}
