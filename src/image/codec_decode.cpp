// Choosing a decoder by extension, and the allocation limit all decoders share.

#include <fmt/format.h>

#include <algorithm>

#include "base/base.hpp"
#include "image/codec.hpp"
#include "image/image.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::image {
// Turns a path, or bytes whose format is known, into a raster by way of the file's extension. A
// path goes through read_image_file, which settles the format before it reads the bytes, and then
// to decode_image or decode_image_reduced, which hand the bytes to that format's decoder. Both of
// those refuse a result without pixels, so callers get either a usable picture or a text saying
// why not. The functions share no state; over_decode_limit is here for the decoders to call on the
// sizes they read from headers.
std::optional<ImageFormat> format_from_extension(std::string_view extension) {
  std::string ext = ascii_lower(extension);
  if (ext == "png" || ext == "apng")
    return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif")
    return ImageFormat::Jpeg;
  if (ext == "gif")
    return ImageFormat::Gif;
  if (ext == "bmp")
    return ImageFormat::Bmp;
  if (ext == "ico")
    return ImageFormat::Ico;
  if (ext == "tif" || ext == "tiff")
    return ImageFormat::Tiff;
  if (ext == "webp")
    return ImageFormat::Webp;
  if (ext == "heic" || ext == "heif" || ext == "hif")
    return ImageFormat::Heif;
  if (ext == "avif")
    return ImageFormat::Avif;
  static constexpr std::string_view kRaw[] = {"dng", "cr2", "cr3", "nef",
                                              "arw", "raf", "orf", "rw2"};
  if (std::ranges::find(kRaw, ext) != std::end(kRaw))
    return ImageFormat::Raw;
  return std::nullopt;
}

// Judges the name alone and does not open the file: a path with a known extension passes whatever
// the file holds.
bool is_image_path(std::string_view path) {
  std::optional<std::string> ext = file_extension(platform::path_from_utf8(path));
  return ext && format_from_extension(*ext).has_value();
}

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  // path::extension() already treats a lone leading dot as part of the stem.
  std::string ext = platform::path_to_utf8(path.filename().extension());
  // The extension still has its dot here, so an empty text means no dot and a lone "." means the
  // name ends in one ("photo."); both count as none. "a.tar.gz" gives "gz".
  if (ext.size() <= 1)
    return std::nullopt;
  return ext.substr(1);
}

std::optional<std::string> over_decode_limit(std::uint64_t width, std::uint64_t height,
                                             std::uint64_t bytes_per_pixel) {
  // Width and height are below 2^32 each, so only the last product can wrap.
  std::uint64_t pixels = width * height;
  // Dividing the limit instead of multiplying the pixels keeps the test free of overflow. At 4
  // bytes per pixel the limit is 134217728 pixels: 16384 × 8192 just passes, and one more row is
  // refused. The test for 0 guards the division.
  if (bytes_per_pixel != 0 && pixels > kMaxDecodedBytes / bytes_per_pixel)
    return fmt::format("image of {} × {} pixels needs more than the decoding limit of {} bytes",
                       width, height, kMaxDecodedBytes);
  return std::nullopt;
}

namespace {

// What the format's decoder makes of `bytes`, which may be no pixels at all.
CodecResult decode_as(std::string_view bytes, ImageFormat format) {
  // Every enumerator returns from the switch, so the error after it is reached only by a value
  // that is none of them. A new format needs its case here as well as its extensions in
  // format_from_extension.
  switch (format) {
    case ImageFormat::Png:
      return decode_png(bytes);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes);
    case ImageFormat::Gif:
      return decode_gif(bytes);
    case ImageFormat::Bmp:
      return decode_bmp(bytes);
    case ImageFormat::Ico:
      return decode_ico(bytes);
    case ImageFormat::Tiff:
      return decode_tiff(bytes);
    case ImageFormat::Webp:
      return decode_webp(bytes);
    case ImageFormat::Heif:
    // Both formats share one decoder, so a file named .avif that holds HEIC still goes the same
    // way.
    case ImageFormat::Avif:
      return decode_heif(bytes);
    case ImageFormat::Raw:
      return decode_raw(bytes);
  }
  return std::unexpected(std::string("unknown image format"));
}

// A header may say 0 rows or columns (a BMP of 3735588 × 0 decoded to an
// empty raster, which a resize then made 3735588 pixels wide): no chain
// works on that.
std::optional<std::string> no_pixels(const Raster& img) {
  if (!img.empty())
    return std::nullopt;
  return fmt::format("the image has no pixels: it is {} × {}", img.width(), img.height());
}

}  // namespace

CodecResult decode_image(std::string_view bytes, ImageFormat format) {
  Raster img = TRY(decode_as(bytes, format));
  // Checked here, once, for all formats, so that the single decoders need not each refuse an empty
  // picture.
  if (auto none = no_pixels(img))
    return std::unexpected(*none);
  return img;
}

std::expected<ImageFile, std::string> read_image_file(const std::filesystem::path& path) {
  std::optional<std::string> ext = file_extension(path);
  // The format comes before the read: an unknown extension is reported without touching the file,
  // even when the file does not exist.
  std::optional<ImageFormat> format = ext ? format_from_extension(*ext) : std::nullopt;
  if (!format) {
    if (!ext)
      return std::unexpected(std::string("the file name has no extension to choose a decoder by"));
    return std::unexpected(
        fmt::format("the image format could not be determined from the extension \"{}\"",
                    platform::lossy_utf8(*ext)));
  }
  return ImageFile{TRY(platform::read_file(path)), *format};
}

CodecResult decode_image_file(const std::filesystem::path& path) {
  ImageFile file = TRY(read_image_file(path));
  return decode_image(file.bytes, file.format);
}

std::expected<ReducedDecode, std::string> decode_image_file_reduced(
    const std::filesystem::path& path, const CoverFor& cover) {
  return decode_image_reduced(TRY(read_image_file(path)), cover);
}

std::expected<ReducedDecode, std::string> decode_image_reduced(const ImageFile& file,
                                                               const CoverFor& cover) {
  // Only these two formats have a decoder that can reduce. This branch does not pass through
  // decode_image, so it has to make the check for an empty picture itself.
  if (file.format == ImageFormat::Jpeg || file.format == ImageFormat::Raw) {
    ReducedDecode decoded =
        TRY(file.format == ImageFormat::Jpeg ? decode_jpeg_reduced(file.bytes, cover)
                                             : decode_raw_reduced(file.bytes, cover));
    if (auto none = no_pixels(decoded.image))
      return std::unexpected(*none);
    return decoded;
  }
  Raster img = TRY(decode_image(file.bytes, file.format));
  // The size is taken before the raster is moved into the result, as a moved-from raster need not
  // keep it. The result's `reduction` stays at its default of 1, which is right for a full decode,
  // and `cover` is not asked at all.
  std::uint32_t width = img.width();
  std::uint32_t height = img.height();
  return ReducedDecode{std::move(img), width, height};
}

std::expected<ReducedDecode, std::string> decode_image_file_reduced(
    const std::filesystem::path& path, std::uint32_t min_side) {
  return decode_image_file_reduced(path, longer_side_of(min_side));
}

}  // namespace parvex_lib::image
