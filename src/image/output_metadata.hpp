#pragma once

// What an output does with its input's metadata and colour profile;
// private to the image module.
//
//   metadata::Carried carried = metadata::Carried::read(input_bytes, path);
//   ... the chain ...
//   bytes = embed_metadata(std::move(bytes), "jpeg", carried);

#include <string>
#include <string_view>

#include "metadata/metadata.hpp"

namespace parvex_lib::image {

// What became of the input's EXIF, XMP and IPTC: written into the output,
// left out (StripExif, or a format that holds none), or there was none.
enum class MetadataFate { Kept, Removed, None };
// "kept", "removed", "none".
std::string_view fate_name(MetadataFate fate);

// Whether an output of the encoded format `format` ("jpeg", "png", "webp",
// "avif", "bmp") holds EXIF, XMP and an ICC profile: all but BMP.
bool holds_metadata(std::string_view format);

// `bytes`, an encoded file of `format`, with `carried` written into it:
// JPEG through exiv2; WebP as EXIF, XMP and ICCP chunks (libwebpmux); PNG as eXIf, an iTXt XMP
// packet and iCCP chunks; AVIF's encoder writes its own, and BMP holds none, so both come back as
// they are.
std::string embed_metadata(std::string bytes, std::string_view format,
                           const metadata::Carried& carried);

// A PNG file with an eXIf chunk holding `exif` (TIFF-structured), an iTXt
// chunk "XML:com.adobe.xmp" holding `xmp` and an iCCP chunk holding `icc`
// (each only when not empty), put right after its IHDR chunk. A file that
// does not start with a PNG signature and IHDR comes back unchanged.
std::string insert_png_metadata(std::string png, std::string_view exif, std::string_view xmp,
                                std::string_view icc);

}  // namespace parvex_lib::image
