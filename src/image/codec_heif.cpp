// HEIC, HEIF and AVIF with libheif (libde265 decodes HEVC; aom decodes AV1
// where the build has its decoder, dav1d elsewhere; aom encodes it).
// Decoding takes the file's primary image with the file's transforms
// applied (crop, rotation, mirroring), so the pixels come out upright;
// images of more than 8 bits come out in 16 bits. Nothing is decoded before
// every size the file gives for it is within the decoding limit (its
// header's, the canvases of the grids it is made of, which are no larger
// than the header says either, the pictures of their HEVC streams and the
// frames of their AV1 streams) and the images it is made of are sound
// (heif_parts.cpp, heif_hevc.cpp, heif_av1.cpp). Encoding writes 8-bit AVIF
// with the metadata and colour profile it is given.

#include <fmt/format.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/base.hpp"
#include "image/codec.hpp"
#include "image/detail.hpp"
#include "metadata/metadata.hpp"

namespace parvex_lib::image {
namespace {

// The aom encoder's speed (0 slowest .. 9 fastest): 8 encodes a 12 MP photo
// in a few seconds, at a small cost in size.
constexpr int kAomSpeed = 8;

struct ContextFree {
  void operator()(heif_context* ctx) const { heif_context_free(ctx); }
};
struct HandleFree {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
  void operator()(heif_image* img) const { heif_image_release(img); }
};
struct EncoderFree {
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
using Image = std::unique_ptr<heif_image, ImageFree>;
using Encoder = std::unique_ptr<heif_encoder, EncoderFree>;

// A context with the library's plugins registered (once per process; the
// library is never shut down, as other threads may still be using it).
Context new_context() {
  static const bool initialised = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)initialised;
  return Context(heif_context_alloc());
}

struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// The options of every decode: AV1 through libaom's decoder, not dav1d,
// which (1.0) leaks a block of every broken AV1 stream it is given. For
// other codecs, and where aom does not decode, libheif takes its best
// decoder as without the option.
const heif_decoding_options* decoding_options() {
  static const std::unique_ptr<heif_decoding_options, OptionsFree> options = [] {
    std::unique_ptr<heif_decoding_options, OptionsFree> made(heif_decoding_options_alloc());
    made->decoder_id = "aom";
    return made;
  }();
  return options.get();
}

bool failed(const heif_error& err) {
  return err.code != heif_error_Ok;
}

std::string text_of(const heif_error& err) {
  return err.message != nullptr && err.message[0] != '\0' ? err.message : "HEIF error";
}

struct DecodePlan {
  heif_chroma chroma;
  Layout layout;
};

DecodePlan plan_for(const heif_image_handle* handle) {
  bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  if (heif_image_handle_get_luma_bits_per_pixel(handle) > 8)
    return alpha ? DecodePlan{heif_chroma_interleaved_RRGGBBAA_LE, Layout::Rgba16}
                 : DecodePlan{heif_chroma_interleaved_RRGGBB_LE, Layout::Rgb16};
  return alpha ? DecodePlan{heif_chroma_interleaved_RGBA, Layout::Rgba8}
               : DecodePlan{heif_chroma_interleaved_RGB, Layout::Rgb8};
}

// 10- and 12-bit samples stretched to the full 16-bit range.
void widen_to_16_bits(Raster& img, int bits) {
  if (bits <= 0 || bits >= 16)
    return;
  std::uint32_t top = (1u << bits) - 1;
  std::size_t samples = img.stride() / 2;
  for (std::uint32_t y = 0; y < img.height(); ++y) {
    std::uint16_t* row = img.row16(y);
    for (std::size_t i = 0; i < samples; ++i)
      row[i] = static_cast<std::uint16_t>(
          (std::min<std::uint32_t>(row[i], top) * 65535u + top / 2) / top);
  }
}

// The decoded image's interleaved plane, copied into a raster.
CodecResult copy_interleaved(const heif_image* decoded, Layout layout) {
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  int width = heif_image_get_width(decoded, heif_channel_interleaved);
  int height = heif_image_get_height(decoded, heif_channel_interleaved);
  if (plane == nullptr || width <= 0 || height <= 0)
    return std::unexpected(std::string("HEIF: the decoded image has no pixels"));
  Raster img = Raster::make_for_overwrite(layout, static_cast<std::uint32_t>(width),
                                          static_cast<std::uint32_t>(height));
  for (std::uint32_t y = 0; y < img.height(); ++y)
    std::memcpy(img.row8(y), plane + std::size_t{y} * static_cast<std::size_t>(stride),
                img.stride());
  if (bytes_per_sample(layout) == 2)
    widen_to_16_bits(img, heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved));
  return img;
}

// The image as libheif's 8-bit interleaved RGB, or RGBA when it has alpha.
std::expected<Image, std::string> to_heif_image(const Raster& img) {
  bool alpha = has_alpha(img.layout());
  heif_image* raw = nullptr;
  auto width = static_cast<int>(img.width());
  auto height = static_cast<int>(img.height());
  heif_error err =
      heif_image_create(width, height, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &raw);
  Image out(raw);
  if (failed(err) ||
      failed(err = heif_image_add_plane(raw, heif_channel_interleaved, width, height, 8)))
    return std::unexpected(text_of(err));
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
  Raster rgba = to_rgba8(img);
  for (std::uint32_t y = 0; y < rgba.height(); ++y) {
    const std::uint8_t* in = rgba.row8(y);
    std::uint8_t* row = plane + std::size_t{y} * static_cast<std::size_t>(stride);
    if (alpha) {
      std::memcpy(row, in, rgba.stride());
      continue;
    }
    for (std::uint32_t x = 0; x < rgba.width(); ++x, in += 4, row += 3)
      std::memcpy(row, in, 3);
  }
  return out;
}

std::expected<Encoder, std::string> aom_encoder(heif_context* ctx, int quality) {
  heif_encoder* raw = nullptr;
  heif_error err = heif_context_get_encoder_for_format(ctx, heif_compression_AV1, &raw);
  Encoder encoder(raw);
  if (failed(err))
    return std::unexpected(text_of(err));
  if (failed(err = heif_encoder_set_lossy_quality(raw, quality)) ||
      failed(err = heif_encoder_set_parameter_integer(raw, "speed", kAomSpeed)))
    return std::unexpected(text_of(err));
  return encoder;
}

// The EXIF block and XMP packet written beside the encoded image.
std::expected<void, std::string> add_metadata(heif_context* ctx, const heif_image_handle* handle,
                                              const metadata::Carried& carried) {
  std::string exif = carried.exif_block();
  std::string xmp = carried.xmp_packet();
  heif_error err{heif_error_Ok, heif_suberror_Unspecified, ""};
  if (!exif.empty())
    err = heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size()));
  if (!failed(err) && !xmp.empty())
    err = heif_context_add_XMP_metadata(ctx, handle, xmp.data(), static_cast<int>(xmp.size()));
  if (failed(err))
    return std::unexpected(text_of(err));
  return {};
}

heif_error append_bytes(heif_context*, const void* data, std::size_t size, void* user) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

}  // namespace

namespace {

// The file read, its primary image's handle and item.
struct Opened {
  Context ctx;
  Handle primary;
  heif_item_id primary_id = 0;
};

std::expected<Opened, std::string> open_heif(std::string_view bytes) {
  Context ctx = new_context();
  heif_error err =
      heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (failed(err))
    return std::unexpected(text_of(err));
  heif_image_handle* raw_handle = nullptr;
  err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  Handle handle(raw_handle);
  heif_item_id id = 0;
  if (failed(err) || failed(err = heif_context_get_primary_image_ID(ctx.get(), &id)))
    return std::unexpected(text_of(err));
  return Opened{std::move(ctx), std::move(handle), id};
}

// Why decoding `handle`, item `id` of the file `bytes`, must not start, or
// nothing. Its size after the file's rotation and crop, its size before
// them (which libheif decodes first) and the canvases it is built on must
// all be within the decoding limit, and its parts sound.
std::optional<std::string> refusal_before_decoding(std::string_view bytes, heif_item_id id,
                                                   const heif_image_handle* handle,
                                                   std::uint64_t bytes_per_pixel) {
  int width = heif_image_handle_get_width(handle);
  int height = heif_image_handle_get_height(handle);
  if (width <= 0 || height <= 0)
    return fmt::format("HEIF: the image's size is {} × {}", width, height);
  int coded_width = std::max(heif_image_handle_get_ispe_width(handle), 0);
  int coded_height = std::max(heif_image_handle_get_ispe_height(handle), 0);
  for (auto [w, h] : {std::pair{width, height}, std::pair{coded_width, coded_height}})
    if (auto too_big = over_decode_limit(static_cast<std::uint32_t>(w),
                                         static_cast<std::uint32_t>(h), bytes_per_pixel))
      return too_big;
  return detail::heif_parts_refusal(
      bytes,
      {id, static_cast<std::uint64_t>(coded_width), static_cast<std::uint64_t>(coded_height)},
      bytes_per_pixel);
}

// The image of `handle` (the primary image or a thumbnail, item `id` of the
// file `bytes`), upright, once nothing stands against decoding it.
CodecResult decode_handle(std::string_view bytes, heif_item_id id,
                          const heif_image_handle* handle) {
  DecodePlan plan = plan_for(handle);
  if (auto refusal = refusal_before_decoding(bytes, id, handle, pixel_bytes_of(plan.layout)))
    return std::unexpected(*refusal);
  heif_image* raw_image = nullptr;
  heif_error err =
      heif_decode_image(handle, &raw_image, heif_colorspace_RGB, plan.chroma, decoding_options());
  Image decoded(raw_image);
  if (failed(err))
    return std::unexpected(text_of(err));
  // The coded stream says its own size, which libheif does not hold to the
  // header's: a larger one would pass by the limit met above.
  int width = heif_image_handle_get_width(handle);
  int height = heif_image_handle_get_height(handle);
  int decoded_width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  int decoded_height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  if (decoded_width > width || decoded_height > height)
    return std::unexpected(
        fmt::format("HEIF: the image decodes to {} × {} pixels, more than "
                    "the {} × {} its header says",
                    decoded_width, decoded_height, width, height));
  return copy_interleaved(decoded.get(), plan.layout);
}

struct Thumbnail {
  Handle handle;
  heif_item_id id = 0;
};

// The smallest thumbnail of `primary` whose longer side is at least
// `min_side`; none when it has no such thumbnail.
Thumbnail thumbnail_covering(const heif_image_handle* primary, std::uint32_t min_side) {
  std::vector<heif_item_id> ids(
      static_cast<std::size_t>(heif_image_handle_get_number_of_thumbnails(primary)));
  heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), static_cast<int>(ids.size()));
  Thumbnail best;
  std::int64_t best_side = 0;
  for (heif_item_id id : ids) {
    heif_image_handle* raw = nullptr;
    if (failed(heif_image_handle_get_thumbnail(primary, id, &raw)))
      continue;
    Handle thumb(raw);
    std::int64_t side =
        std::max(heif_image_handle_get_width(raw), heif_image_handle_get_height(raw));
    if (side >= min_side && (!best.handle || side < best_side)) {
      best = Thumbnail{std::move(thumb), id};
      best_side = side;
    }
  }
  return best;
}

}  // namespace

CodecResult decode_heif(std::string_view bytes) {
  Opened file = TRY(open_heif(bytes));
  return decode_handle(bytes, file.primary_id, file.primary.get());
}

std::optional<ReducedDecode> decode_heif_thumbnail(std::string_view bytes, std::uint32_t min_side) {
  auto file = open_heif(bytes);
  if (!file)
    return std::nullopt;
  Thumbnail thumb = thumbnail_covering(file->primary.get(), min_side);
  if (!thumb.handle)
    return std::nullopt;
  auto img = decode_handle(bytes, thumb.id, thumb.handle.get());
  if (!img)
    return std::nullopt;
  return ReducedDecode{
      std::move(*img), static_cast<std::uint32_t>(heif_image_handle_get_width(file->primary.get())),
      static_cast<std::uint32_t>(heif_image_handle_get_height(file->primary.get()))};
}

EncodeResult encode_avif(const Raster& img, int quality, const metadata::Carried* carried) {
  if (img.empty())
    return std::unexpected(
        fmt::format("an AVIF cannot hold an image of {} × {} pixels", img.width(), img.height()));
  Context ctx = new_context();
  Encoder encoder = TRY(aom_encoder(ctx.get(), std::clamp(quality, 1, 100)));
  Image image = TRY(to_heif_image(img));
  if (carried != nullptr && !carried->icc().empty()) {
    const std::string& icc = carried->icc();
    heif_error err = heif_image_set_raw_color_profile(image.get(), "prof", icc.data(), icc.size());
    if (failed(err))
      return std::unexpected(text_of(err));
  }
  heif_image_handle* raw_handle = nullptr;
  heif_error err =
      heif_context_encode_image(ctx.get(), image.get(), encoder.get(), nullptr, &raw_handle);
  Handle handle(raw_handle);
  if (failed(err))
    return std::unexpected(text_of(err));
  if (carried != nullptr)
    TRY_VOID(add_metadata(ctx.get(), handle.get(), *carried));
  std::string out;
  heif_writer writer{1, append_bytes};
  if (failed(err = heif_context_write(ctx.get(), &writer, &out)))
    return std::unexpected(text_of(err));
  return out;
}

}  // namespace parvex_lib::image
