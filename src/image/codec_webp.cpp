// WebP with libwebp: still images decoded straight into the raster, the
// first frame of an animation through the demuxer's frame decoder, and
// encoding lossy or (at quality 100) lossless.

#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/codec.hpp"

namespace parvex_lib::image {
namespace {

// libwebp reports a status code only; these are its own names for them.
std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "OK";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "WebP: bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "WebP: unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP: suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP: user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "WebP: not enough data";
  }
  // With no default label above, a compiler can warn about a status left out of the switch; this
  // line catches values outside the enum.
  return "WebP: unknown error";
}

std::string encoding_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "WebP encoder: out of memory";
    case VP8_ENC_ERROR_NULL_PARAMETER:
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "WebP encoder: invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "WebP encoder: bad picture dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "WebP encoder: partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "WebP encoder: bad write";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "WebP encoder: file too big";
    default:
      return "WebP encoder: error";
  }
}

// The same bytes under the pointer type libwebp takes. Nothing is copied, so the result is good
// only as long as the caller's buffer.
const std::uint8_t* data_of(std::string_view bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* dec) const { WebPAnimDecoderDelete(dec); }
};

// The first frame of an animation, as the animation shows it: the frame
// drawn on its canvas, in 8-bit RGBA.
CodecResult decode_first_frame(std::string_view bytes) {
  // Only a pointer and a size: the caller's bytes have to stay in place for as long as the decoder
  // below uses them.
  WebPData data{data_of(bytes), bytes.size()};
  WebPAnimDecoderOptions options;
  // Zero here means the header this was compiled with and the linked library disagree on the ABI
  // version.
  if (WebPAnimDecoderOptionsInit(&options) == 0)
    return std::unexpected(std::string("WebP: the animation decoder does not match the library"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> dec(WebPAnimDecoderNew(&data, &options));
  if (!dec)
    return std::unexpected(status_text(VP8_STATUS_BITSTREAM_ERROR));
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(dec.get(), &info);
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // The decoder owns the canvas that `frame` points to and gives it up when deleted, so the pixels
  // are copied out while `dec` is still alive.
  if (WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) == 0 || frame == nullptr)
    return std::unexpected(status_text(VP8_STATUS_BITSTREAM_ERROR));
  // Sized by the canvas, not by the frame's own rectangle, which may be smaller. The copy takes
  // the canvas as rows without padding: 100 × 50 pixels are 20,000 bytes.
  Raster img = Raster::make_for_overwrite(Layout::Rgba8, info.canvas_width, info.canvas_height);
  std::memcpy(img.bytes().data(), frame, img.bytes().size());
  return img;
}

// Copies the picture into libwebp's picture as RGBA, or as RGB (the fourth
// byte ignored) when it has no alpha.
bool import_into(const Raster& img, WebPPicture& picture) {
  Raster rgba = to_rgba8(img);
  picture.width = static_cast<int>(rgba.width());
  picture.height = static_cast<int>(rgba.height());
  // Has to be set before the import, which reads it to choose between filling ARGB and YUV planes.
  // Lossless encoding needs ARGB.
  picture.use_argb = 1;
  int stride = static_cast<int>(rgba.stride());
  // Asks the original layout, since `rgba` has a fourth byte either way. The import copies the
  // pixels into memory of the picture's own, so `rgba` may go at the return.
  return has_alpha(img.layout()) ? WebPPictureImportRGBA(&picture, rgba.row8(0), stride) != 0
                                 : WebPPictureImportRGBX(&picture, rgba.row8(0), stride) != 0;
}

// Lossy at `quality`; lossless at 100, keeping the colour of transparent
// pixels too, so that the file decodes to exactly the pixels given.
bool configure(WebPConfig& config, int quality) {
  if (quality == 100) {
    if (WebPConfigInit(&config) == 0)
      return false;
    config.lossless = 1;
    config.exact = 1;
    config.quality = 75;  // the effort spent compressing, as cwebp's default
    config.method = 4;
  } else if (WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality)) == 0) {
    return false;
  }
  return WebPValidateConfig(&config) != 0;
}

}  // namespace

CodecResult decode_webp(std::string_view bytes) {
  WebPBitstreamFeatures features;
  // Reads the header only, so the size is known before any pixel memory is allocated.
  VP8StatusCode status = WebPGetFeatures(data_of(bytes), bytes.size(), &features);
  if (status != VP8_STATUS_OK)
    return std::unexpected(status_text(status));
  bool alpha = features.has_alpha != 0;
  // An animation counts as RGBA even without alpha, because decode_first_frame produces that
  // layout.
  Layout layout = alpha || features.has_animation ? Layout::Rgba8 : Layout::Rgb8;
  auto width = static_cast<std::uint32_t>(features.width);
  auto height = static_cast<std::uint32_t>(features.height);
  // The animation decoder keeps two canvases of its own besides ours.
  std::uint64_t canvases = features.has_animation ? 3 : 1;
  // For 1000 × 1000 pixels an opaque still counts 3 bytes a pixel, 3 MB, and an animation 4 × 3 =
  // 12, 12 MB. This has to stay ahead of both decoding paths, which allocate by these sizes.
  if (auto too_big = over_decode_limit(width, height, pixel_bytes_of(layout) * canvases))
    return std::unexpected(*too_big);
  if (features.has_animation)
    return decode_first_frame(bytes);
  Raster img = Raster::make_for_overwrite(layout, width, height);
  auto* out = img.bytes().data();
  auto stride = static_cast<int>(img.stride());
  // These calls return null on failure and give no status, so the error below is a general one.
  bool ok = alpha ? WebPDecodeRGBAInto(data_of(bytes), bytes.size(), out, img.bytes().size(),
                                       stride) != nullptr
                  : WebPDecodeRGBInto(data_of(bytes), bytes.size(), out, img.bytes().size(),
                                      stride) != nullptr;
  if (!ok)
    return std::unexpected(status_text(VP8_STATUS_BITSTREAM_ERROR));
  return img;
}

EncodeResult encode_webp(const Raster& img, int quality) {
  // Checked first, while the sides are still unsigned; import_into later casts them to int.
  if (img.empty() || img.width() > WEBP_MAX_DIMENSION || img.height() > WEBP_MAX_DIMENSION)
    return std::unexpected(
        fmt::format("a WebP cannot hold an image of {} × {} pixels", img.width(), img.height()));
  WebPConfig config;
  // Out-of-range qualities are pulled in: 0 becomes 1, and 150 becomes 100, which selects
  // lossless.
  if (!configure(config, std::clamp(quality, 1, 100)))
    return std::unexpected(encoding_text(VP8_ENC_ERROR_INVALID_CONFIGURATION));
  WebPPicture picture;
  if (WebPPictureInit(&picture) == 0)
    return std::unexpected(encoding_text(VP8_ENC_ERROR_INVALID_CONFIGURATION));
  // Frees the pixel memory inside the picture, not the struct, which is on the stack. It comes
  // after the init so that the free never sees unset pointers.
  std::unique_ptr<WebPPicture, void (*)(WebPPicture*)> owned(&picture, WebPPictureFree);
  if (!import_into(img, picture))
    return std::unexpected(encoding_text(VP8_ENC_ERROR_OUT_OF_MEMORY));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, void (*)(WebPMemoryWriter*)> written(&writer,
                                                                         WebPMemoryWriterClear);
  picture.writer = WebPMemoryWrite;
  // WebPMemoryWrite finds its writer through this pointer and appends each piece of output there.
  picture.custom_ptr = &writer;
  if (WebPEncode(&config, &picture) == 0)
    return std::unexpected(encoding_text(picture.error_code));
  // The string copies the output before `written` releases the writer's memory on leaving the
  // function.
  return std::string(reinterpret_cast<const char*>(writer.mem), writer.size);
}

}  // namespace parvex_lib::image
