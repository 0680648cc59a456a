#pragma once

// Reading and writing image files; private to the image module.
//
//   auto img = decode_image_file(path);          // format from the extension
//   if (!img) report(img.error());               // the decoder's or system's text
//   auto bytes = encode_jpeg(*img, 85);          // the whole file, in memory
//
// The decoder is chosen by the file's extension alone, compared without
// regard to case; the content is not examined to pick it. Every decoder
// reads the image's size from its header first and refuses an image whose
// pixels would take more than 512 MiB before it allocates them. Every input
// comes out upright: JPEG's and TIFF's orientation, HEIF's and AVIF's
// rotation and mirroring, and a camera's rotation of its RAW are applied.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "image/raster.hpp"

namespace parvex_lib::metadata {
class Carried;
}

namespace parvex_lib::image {

// Heif stands for HEIC and HEIF files, Raw for the camera formats LibRaw reads.
enum class ImageFormat { Png, Jpeg, Gif, Bmp, Ico, Tiff, Webp, Heif, Avif, Raw };

// A decoder's or encoder's complaint, in the library's words.
using CodecResult = std::expected<Raster, std::string>;
using EncodeResult = std::expected<std::string, std::string>;

inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

// "png"/"apng" → Png, "jpg"/"jpeg"/"jfif" → Jpeg, "gif", "bmp", "ico",
// "tif"/"tiff" → Tiff, "webp", "heic"/"heif"/"hif" → Heif, "avif", and
// "dng"/"cr2"/"cr3"/"nef"/"arw"/"raf"/"orf"/"rw2" → Raw, in any case;
// nothing for any other text.
std::optional<ImageFormat> format_from_extension(std::string_view extension);

// The extension of the file name of `path` (after its last dot), or nothing
// when the name has no dot or only a leading one (".png").
std::optional<std::string> file_extension(const std::filesystem::path& path);

// Reads and decodes the file. Fails with the system's text when the file
// cannot be read, and with the decoder's text when its extension names no
// decoder or its content does not decode.
CodecResult decode_image_file(const std::filesystem::path& path);

// Decodes bytes of a known format.
CodecResult decode_image(std::string_view bytes, ImageFormat format);

// The size check every decoder makes before allocating: nothing when
// width × height × bytes_per_pixel fits in 512 MiB, else the complaint.
std::optional<std::string> over_decode_limit(std::uint64_t width, std::uint64_t height,
                                             std::uint64_t bytes_per_pixel);

// One decoder per format, on the whole file's bytes.
CodecResult decode_png(std::string_view bytes);
CodecResult decode_jpeg(std::string_view bytes);

// The orientation (1..8) that a JPEG's APP1 segment gives its picture, told
// the segment's payload ("Exif\0\0" and the TIFF block after it): the
// Orientation tag of its first IFD; 1 when the payload is not EXIF, is cut
// short or malformed, or has no such tag.
int exif_block_orientation(std::string_view app1);

// What a reduced decode must still cover, in upright pixels: a longer side
// of at least `longer_side`, and at least `width` × `height`. All zero asks
// for the full size.
struct AtLeast {
  std::uint32_t longer_side = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Says what to cover, told the image's full upright width and height.
using CoverFor = std::function<AtLeast(std::uint32_t width, std::uint32_t height)>;
// Asks for a longer side of at least `min_side`; nothing (in full) for 0.
CoverFor longer_side_of(std::uint32_t min_side);

// A JPEG decoded at 1/2, 1/4 or 1/8 of its size (libjpeg scales while it
// decodes, far faster than decoding in full and resizing): the smallest of
// them that still covers what `cover` asks, in full when none does. Upright
// like decode_jpeg; `width` × `height` is the full image's upright size.
// `reduction` is the divisor used (1, 2, 4 or 8): the picture's content
// spans width / reduction × height / reduction of its pixels, its last
// column and row only in part when a side is not a multiple of it.
struct ReducedDecode {
  Raster image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned reduction = 1;
};
std::expected<ReducedDecode, std::string> decode_jpeg_reduced(std::string_view bytes,
                                                              const CoverFor& cover);
// The same, with a longer side of at least `min_side` (0: in full).
std::expected<ReducedDecode, std::string> decode_jpeg_reduced(std::string_view bytes,
                                                              std::uint32_t min_side);

// A file's bytes and the format its extension names.
struct ImageFile {
  std::string bytes;
  ImageFormat format;
};
// Reads the file; fails as decode_image_file does when its extension names
// no decoder or it cannot be read.
std::expected<ImageFile, std::string> read_image_file(const std::filesystem::path& path);

// decode_image_file for a picture that is about to be made smaller: JPEG
// files are reduced while decoding as decode_jpeg_reduced says, RAW files
// as decode_raw_reduced says, other formats are decoded in full.
std::expected<ReducedDecode, std::string> decode_image_file_reduced(
    const std::filesystem::path& path, const CoverFor& cover);
std::expected<ReducedDecode, std::string> decode_image_file_reduced(
    const std::filesystem::path& path, std::uint32_t min_side);
// The same, on a file already read.
std::expected<ReducedDecode, std::string> decode_image_reduced(const ImageFile& file,
                                                               const CoverFor& cover);
CodecResult decode_gif(std::string_view bytes);
CodecResult decode_bmp(std::string_view bytes);
CodecResult decode_ico(std::string_view bytes);
CodecResult decode_tiff(std::string_view bytes);
// WebP: 8-bit RGB, or RGBA when it has alpha; of an animation, its first
// frame as shown on the canvas (RGBA).
CodecResult decode_webp(std::string_view bytes);
// HEIC, HEIF and AVIF: the primary image with the file's crop, rotation and
// mirroring applied; 8-bit RGB or RGBA, 16-bit when the image has more than
// 8 bits per sample.
CodecResult decode_heif(std::string_view bytes);
// The smallest picture of the image that the file itself holds (phones
// store one beside every photo) whose longer side is at least `min_side`,
// upright; `width` × `height` are the full image's. Nothing when the file
// has no such thumbnail or it does not decode. Made for the page's lists:
// its pixels are the camera's, smaller and coarser than the image's own.
std::optional<ReducedDecode> decode_heif_thumbnail(std::string_view bytes, std::uint32_t min_side);
// Camera RAW through LibRaw: developed with the camera's white balance into
// sRGB (16-bit RGB, or grey for a monochrome sensor), upright.
CodecResult decode_raw(std::string_view bytes);
// The same, developed at half size (LibRaw's 2 × 2 binning, far faster)
// when half the upright size still covers what `cover` asks; reduction 2
// then, 1 in full. Sensors without a colour filter pattern are always
// developed in full.
std::expected<ReducedDecode, std::string> decode_raw_reduced(std::string_view bytes,
                                                             const CoverFor& cover);

// Whether JPEG outputs get Huffman tables made for their own content (a
// second pass over the coefficients; smaller files).
enum class HuffmanTables { Standard, Optimised };

// JPEG of 8-bit grey or RGB; any other layout is converted first as
// to_jpeg_input says. `quality` is clamped to 1..100. Refuses an empty image.
EncodeResult encode_jpeg(const Raster& img, int quality,
                         HuffmanTables tables = HuffmanTables::Optimised);
// PNG's Paeth predictor of a byte from its left (a), upper (b) and
// upper-left (c) neighbours, shared by the reader and the writer.
inline std::uint8_t png_paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc)
    return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// PNG of the image as it is (8- and 16-bit layouts): each row with the
// filter that suits it, deflated by libdeflate (codec_png_write.cpp).
// Refuses an empty image and the float layouts.
EncodeResult encode_png(const Raster& img);
// WebP of any layout (narrowed to 8 bits): lossy at `quality`, clamped to
// 1..100, and lossless at 100, where the pixels (the colour under
// transparent ones too) decode back exactly. Alpha is kept. Refuses an
// empty image and one larger than WebP's 16383 pixels a side.
EncodeResult encode_webp(const Raster& img, int quality);
// AVIF through libheif's aom encoder, 8-bit RGB (RGBA when the image has
// alpha), lossy at `quality` clamped to 1..100. When `carried` is given,
// its EXIF block, XMP packet and ICC profile go into the file (those that
// are not empty). Refuses an empty image.
EncodeResult encode_avif(const Raster& img, int quality, const metadata::Carried* carried);
// BMP: 24-bit for grey and RGB, 32-bit (with an alpha mask) for grey with
// alpha and RGBA; wider layouts are narrowed first as to_bmp_input says.
EncodeResult encode_bmp(const Raster& img);

}  // namespace parvex_lib::image
