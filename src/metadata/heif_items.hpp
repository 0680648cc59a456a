#pragma once

// The metadata items of a HEIF or AVIF file's primary image, read by
// libheif; private to the metadata module. exiv2 0.27 does not find the
// items of files whose item locations carry a base offset, as libheif
// itself writes them, so HEIF files are read through libheif as well.

#include <cstdint>
#include <string>
#include <string_view>

namespace parvex_lib::metadata::detail {

struct HeifItems {
  std::string exif;  // TIFF-structured, from its "II*\0" or "MM\0*" header on
  std::string xmp;   // the XMP packet
  std::string icc;   // the ICC profile
  int width = 0;     // the primary image's size, 0 when unknown
  int height = 0;
};

// Whether `bytes` start like an ISO media file of a HEIF brand (heic, heix,
// mif1, msf1, avif, ...): an "ftyp" box first.
bool looks_like_heif(std::string_view bytes);

// The items of the primary image; empty when libheif cannot read the file.
HeifItems read_heif_items(std::string_view bytes);

}  // namespace parvex_lib::metadata::detail
