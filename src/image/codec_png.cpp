// PNG (and APNG, whose first frame is the default image) with libspng.

#include <fmt/format.h>
#include <spng.h>

#include <cstdlib>
#include <memory>

#include "image/codec.hpp"

namespace parvex_lib::image {
namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

std::string spng_text(int code) {
  return spng_strerror(code);
}

struct DecodePlan {
  int format;
  Layout layout;
};

// The output format asked of libspng for a PNG of this colour type and
// depth, and the layout that gives. A tRNS chunk turns into an alpha channel.
DecodePlan plan_for(const spng_ihdr& ihdr, bool has_trns) {
  bool wide = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns)
        return wide ? DecodePlan{SPNG_FMT_GA16, Layout::GreyAlpha16}
                    : DecodePlan{SPNG_FMT_GA8, Layout::GreyAlpha8};
      return wide ? DecodePlan{SPNG_FMT_PNG, Layout::Grey16}
                  : DecodePlan{SPNG_FMT_G8, Layout::Grey8};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      // libspng converts to GA8/GA16 only from grey; the file's own format
      // is already grey with alpha.
      return DecodePlan{SPNG_FMT_PNG, wide ? Layout::GreyAlpha16 : Layout::GreyAlpha8};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns)
        return wide ? DecodePlan{SPNG_FMT_RGBA16, Layout::Rgba16}
                    : DecodePlan{SPNG_FMT_RGBA8, Layout::Rgba8};
      return wide ? DecodePlan{SPNG_FMT_PNG, Layout::Rgb16}
                  : DecodePlan{SPNG_FMT_RGB8, Layout::Rgb8};
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return wide ? DecodePlan{SPNG_FMT_RGBA16, Layout::Rgba16}
                  : DecodePlan{SPNG_FMT_RGBA8, Layout::Rgba8};
    default:  // indexed
      return has_trns ? DecodePlan{SPNG_FMT_RGBA8, Layout::Rgba8}
                      : DecodePlan{SPNG_FMT_RGB8, Layout::Rgb8};
  }
}

struct EncodePlan {
  std::uint8_t color_type;
  std::uint8_t bit_depth;
};

std::optional<EncodePlan> encode_plan(Layout layout) {
  std::uint8_t depth = bytes_per_sample(layout) == 2 ? 16 : 8;
  switch (channels(layout)) {
    case 1:
      return EncodePlan{SPNG_COLOR_TYPE_GRAYSCALE, depth};
    case 2:
      return EncodePlan{SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, depth};
    case 3:
      return EncodePlan{SPNG_COLOR_TYPE_TRUECOLOR, depth};
    default:
      return EncodePlan{SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, depth};
  }
}

}  // namespace

CodecResult decode_png(std::string_view bytes) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx)
    return std::unexpected(std::string("out of memory"));
  if (int e = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()))
    return std::unexpected(spng_text(e));
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr))
    return std::unexpected(spng_text(e));
  spng_trns trns{};
  bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
  DecodePlan plan = plan_for(ihdr, has_trns);
  if (auto too_big = over_decode_limit(ihdr.width, ihdr.height, pixel_bytes_of(plan.layout)))
    return std::unexpected(*too_big);
  std::size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), plan.format, &size))
    return std::unexpected(spng_text(e));
  Raster img = Raster::make_for_overwrite(plan.layout, ihdr.width, ihdr.height);
  if (size != img.bytes().size())
    return std::unexpected(std::string("unexpected decoded image size"));
  if (int e = spng_decode_image(ctx.get(), img.bytes().data(), size, plan.format, SPNG_DECODE_TRNS))
    return std::unexpected(spng_text(e));
  return img;
}

EncodeResult encode_png(const Raster& img) {
  if (bytes_per_sample(img.layout()) == 4)
    return std::unexpected(
        fmt::format("PNG cannot store the 32-bit float layout {}", layout_name(img.layout())));
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx)
    return std::unexpected(std::string("out of memory"));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  EncodePlan plan = *encode_plan(img.layout());
  spng_ihdr ihdr{};
  ihdr.width = img.width();
  ihdr.height = img.height();
  ihdr.bit_depth = plan.bit_depth;
  ihdr.color_type = plan.color_type;
  if (int e = spng_set_ihdr(ctx.get(), &ihdr))
    return std::unexpected(spng_text(e));
  if (int e = spng_encode_image(ctx.get(), img.bytes().data(), img.bytes().size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE))
    return std::unexpected(spng_text(e));
  std::size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
  if (buffer == nullptr)
    return std::unexpected(spng_text(error));
  std::string out(static_cast<const char*>(buffer), length);
  std::free(buffer);
  return out;
}

}  // namespace parvex_lib::image
