// Small JPEG pictures of image files for the page's lists.

#include <fmt/format.h>

#include <algorithm>

#include "image/codec.hpp"
#include "image/image.hpp"
#include "image/transforms.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::image {
namespace {

// Turns an image file into a small JPEG: decodes it at reduced size, shrinks it to fit the clamped
// side, flattens alpha onto white and encodes; decode and encode failures return as display text.
constexpr int kThumbnailQuality = 80;

// Transparent parts shown over white, as a picture viewer shows them; a
// JPEG would otherwise show whatever colour hides under alpha 0.
Raster flatten_on_white(Raster img) {
  if (!has_alpha(img.layout()))
    return img;
  Raster rgba = as_rgba8(std::move(img));
  for (std::uint32_t y = 0; y < rgba.height(); ++y) {
    std::uint8_t* p = rgba.row8(y);
    for (std::uint32_t x = 0; x < rgba.width(); ++x, p += 4) {
      unsigned a = p[3];
      // Adding 127 rounds to nearest: black at alpha 128 gives (0 + 32385 + 127) / 255 = 127, and
      // alpha 0 gives 255 whatever the colour.
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>((p[c] * a + 255u * (255u - a) + 127u) / 255u);
      p[3] = 255;
    }
  }
  return rgba;
}

// The picture a thumbnail is made from: a HEIF file's own thumbnail when
// it has one large enough (decoding a phone's photo in full takes far
// longer than a JPEG of its size), else the image decoded as small as
// its format allows.
std::expected<ReducedDecode, std::string> decode_for_thumbnail(const std::filesystem::path& path,
                                                               std::uint32_t max_side) {
  ImageFile file = TRY(read_image_file(path));
  if (file.format == ImageFormat::Heif || file.format == ImageFormat::Avif)
    if (auto small = decode_heif_thumbnail(file.bytes, max_side))
      return std::move(*small);
  return decode_image_reduced(file, longer_side_of(max_side));
}

}  // namespace

std::expected<Thumbnail, std::string> make_thumbnail(std::string_view path,
                                                     std::uint32_t max_side) {
  max_side = std::clamp(max_side, kMinThumbnailSide, kMaxThumbnailSide);
  auto decoded = decode_for_thumbnail(platform::path_from_utf8(path), max_side);
  if (!decoded)
    return std::unexpected(
        AppError::image(fmt::format("解码失败 {}: {}", path, decoded.error())).display());
  Raster img = std::move(decoded->image);
  if (img.empty())
    return std::unexpected(AppError::image(fmt::format("解码失败 {}: 图片为空", path)).display());
  if (img.width() > max_side || img.height() > max_side)
    img = resize(std::move(img), max_side, max_side, Aspect::Keep);
  auto jpeg =
      encode_jpeg(flatten_on_white(std::move(img)), kThumbnailQuality, HuffmanTables::Standard);
  if (!jpeg)
    return std::unexpected(AppError::image("缩略图编码失败: " + jpeg.error()).display());
  return Thumbnail{decoded->width, decoded->height, std::move(*jpeg)};
}

}  // namespace parvex_lib::image
