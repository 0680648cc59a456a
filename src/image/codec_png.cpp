// Reading PNG (and APNG, whose first frame is the default image);
// codec_png_write.cpp writes them.
//
// The common kind (8 or 16 bits per sample, grey or truecolour with or
// without alpha, not interlaced, no tRNS chunk) is read here: chunks walked
// and their CRCs checked, the image data inflated by libdeflate in one call
// (twice as fast as zlib) and unfiltered straight into the raster. Every
// other file, and any file this reading finds fault with, goes to libspng,
// which also words the errors.

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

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

// ---- The common kind, read with libdeflate -------------------------------

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct PlainHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgba8;
};

// The layout of a plain PNG's colour type and depth; nothing for the kinds
// left to libspng (palette, fewer than 8 bits, interlaced, unknown methods).
std::optional<Layout> plain_layout(const unsigned char* ihdr) {
  int depth = ihdr[8], colour = ihdr[9];
  if ((depth != 8 && depth != 16) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0)
    return std::nullopt;
  bool wide = depth == 16;
  switch (colour) {
    case 0:
      return wide ? Layout::Grey16 : Layout::Grey8;
    case 2:
      return wide ? Layout::Rgb16 : Layout::Rgb8;
    case 4:
      return wide ? Layout::GreyAlpha16 : Layout::GreyAlpha8;
    case 6:
      return wide ? Layout::Rgba16 : Layout::Rgba8;
    default:
      return std::nullopt;
  }
}

// Walks the chunks: the header and the image data (IDAT chunks joined),
// or nothing when anything is amiss or the file is not of the plain kind.
std::optional<PlainHeader> read_plain_chunks(std::string_view bytes, std::string& idat) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 || std::memcmp(data, kSignature, 8) != 0)
    return std::nullopt;
  std::optional<PlainHeader> header;
  idat.reserve(bytes.size());
  for (std::size_t at = 8;;) {
    if (bytes.size() - at < 12)
      return std::nullopt;
    std::uint32_t length = be32(data + at);
    if (length > bytes.size() - at - 12)
      return std::nullopt;
    std::string_view type(bytes.data() + at + 4, 4);
    const unsigned char* body = data + at + 8;
    bool critical = (type[0] & 0x20) == 0;
    if ((critical || type == "tRNS") &&
        libdeflate_crc32(0, data + at + 4, length + 4) != be32(body + length))
      return std::nullopt;
    if (!header) {
      if (type != "IHDR" || length != 13)
        return std::nullopt;
      auto layout = plain_layout(body);
      if (!layout)
        return std::nullopt;
      header = PlainHeader{be32(body), be32(body + 4), *layout};
    } else if (type == "IDAT") {
      idat.append(reinterpret_cast<const char*>(body), length);
    } else if (type == "IEND") {
      return idat.empty() ? std::nullopt : header;
    } else if (type == "tRNS" || type == "PLTE" || (critical && type != "IHDR")) {
      return std::nullopt;  // transparency to expand, or a chunk we do not know
    }
    at += 12 + std::size_t{length};
  }
}

// Undoes one row's filter: `line` as filtered into `row`, with `prev` the
// unfiltered row above (zeros above the first). False for an unknown filter.
bool unfilter_row(int filter, const std::uint8_t* line, std::uint8_t* row, const std::uint8_t* prev,
                  std::size_t size, std::size_t bpp) {
  std::size_t lead = std::min(bpp, size);
  switch (filter) {
    case 0:
      std::memcpy(row, line, size);
      return true;
    case 1:
      std::memcpy(row, line, lead);
      for (std::size_t i = lead; i < size; ++i)
        row[i] = static_cast<std::uint8_t>(line[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < size; ++i)
        row[i] = static_cast<std::uint8_t>(line[i] + prev[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < lead; ++i)
        row[i] = static_cast<std::uint8_t>(line[i] + (prev[i] >> 1));
      for (std::size_t i = lead; i < size; ++i)
        row[i] = static_cast<std::uint8_t>(line[i] + ((row[i - bpp] + prev[i]) >> 1));
      return true;
    case 4:
      for (std::size_t i = 0; i < lead; ++i)
        row[i] = static_cast<std::uint8_t>(line[i] + prev[i]);
      for (std::size_t i = lead; i < size; ++i)
        row[i] =
            static_cast<std::uint8_t>(line[i] + png_paeth(row[i - bpp], prev[i], prev[i - bpp]));
      return true;
    default:
      return false;
  }
}

// The plain kind decoded, or nothing to let libspng read (and judge) it.
std::optional<Raster> decode_plain_png(std::string_view bytes) {
  std::string idat;
  auto header = read_plain_chunks(bytes, idat);
  if (!header || header->width == 0 || header->height == 0 ||
      over_decode_limit(header->width, header->height, pixel_bytes_of(header->layout)))
    return std::nullopt;
  Raster img = Raster::make_for_overwrite(header->layout, header->width, header->height);
  std::size_t size = img.stride(), bpp = img.pixel_bytes();
  std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> raw((size + 1) * img.height());
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!inflater || libdeflate_zlib_decompress(inflater.get(), idat.data(), idat.size(), raw.data(),
                                              raw.size(), nullptr) != LIBDEFLATE_SUCCESS)
    return std::nullopt;
  std::vector<std::uint8_t> zeros(size, 0);
  for (std::uint32_t y = 0; y < img.height(); ++y) {
    const std::uint8_t* line = raw.data() + y * (size + 1);
    const std::uint8_t* prev = y > 0 ? img.row8(y - 1) : zeros.data();
    if (!unfilter_row(line[0], line + 1, img.row8(y), prev, size, bpp))
      return std::nullopt;
  }
  if (bytes_per_sample(header->layout) == 2 && std::endian::native == std::endian::little) {
    std::span<std::uint8_t> samples = img.bytes();
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
      std::swap(samples[i], samples[i + 1]);
  }
  return img;
}

}  // namespace

CodecResult decode_png(std::string_view bytes) {
  if (auto plain = decode_plain_png(bytes))
    return std::move(*plain);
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

}  // namespace parvex_lib::image
