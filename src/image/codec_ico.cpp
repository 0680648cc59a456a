// ICO: our own reader of the icon container. The largest entry is decoded;
// its payload is either a PNG or a DIB (a BMP without its file header)
// followed by a one-bit AND mask that makes pixels transparent.

#include <fmt/format.h>

#include <cstring>

#include "base/base.hpp"
#include "image/codec.hpp"

namespace parvex_lib::image {
namespace {

// Picks the largest image of an icon file and decodes it to pixels. The directory is scanned for
// the best entry, whose bytes are cut out as a payload; the payload's own first bytes then decide
// between the PNG decoder and the bitmap reader here. For a bitmap, the header gives the offsets
// of palette, pixels and mask, which are checked against the payload before a row is read. The
// little-endian readers check no bounds, so their callers must test the size first.
std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return std::uint32_t{u16_at(b, at)} | std::uint32_t{u16_at(b, at + 2)} << 16;
}

struct Entry {
  std::uint32_t width;  // 0 in the directory means 256
  std::uint32_t height;
  std::uint16_t bit_count;
  std::uint32_t size;
  std::uint32_t offset;
};

std::expected<Entry, std::string> largest_entry(std::string_view b) {
  if (b.size() < 6 || u16_at(b, 0) != 0 || (u16_at(b, 2) != 1 && u16_at(b, 2) != 2))
    return std::unexpected(std::string("not an ICO file: the icon directory header is invalid"));
  std::uint16_t count = u16_at(b, 4);
  if (count == 0)
    return std::unexpected(std::string("the ICO file holds no image"));
  // The header takes 6 bytes and each entry 16, so two entries need 38 bytes.
  if (b.size() < 6 + std::size_t{count} * 16)
    return std::unexpected(std::string("the ICO directory is truncated"));
  Entry best{};
  std::uint64_t best_key = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::size_t at = 6 + std::size_t{i} * 16;
    auto side = [&](std::size_t k) { return b[k] == 0 ? 256u : static_cast<unsigned char>(b[k]); };
    Entry e{side(at), side(at + 1), u16_at(b, at + 6), u32_at(b, at + 8), u32_at(b, at + 12)};
    // Area decides first and bit depth breaks ties: 32 × 32 at 32 bits gives 1024 << 16 | 32. An
    // area of 256 × 256 shifted by 16 is 2^32, hence the 64-bit key.
    std::uint64_t key = (std::uint64_t{e.width} * e.height) << 16 | e.bit_count;
    // The strict comparison keeps the first of equal entries.
    if (i == 0 || key > best_key)
      best = e, best_key = key;
  }
  // Testing the offset first keeps the subtraction from wrapping, and adding offset and size in 32
  // bits could overflow.
  if (best.offset > b.size() || b.size() - best.offset < best.size)
    return std::unexpected(std::string("the ICO entry lies outside the file"));
  return best;
}

// The colour of pixel `x` of one DIB row, as RGBA.
void dib_pixel(const unsigned char* row, std::uint32_t x, int bpp, std::string_view palette,
               std::uint8_t* out) {
  if (bpp >= 24) {
    // Colours are stored blue, green, red; only 32-bit pixels carry an alpha of their own.
    const unsigned char* p = row + std::size_t{x} * (bpp / 8);
    out[0] = p[2], out[1] = p[1], out[2] = p[0];
    out[3] = bpp == 32 ? p[3] : 255;
    return;
  }
  std::size_t bit = std::size_t{x} * bpp;
  // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12: byte 1,
  // shifted by 8 - 4 - 4 = 0, masked with 15.
  unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
  std::size_t at = std::size_t{index} * 4;
  // An index past the palette becomes opaque black instead of reading beyond it.
  if (at + 3 >= palette.size()) {
    out[0] = out[1] = out[2] = 0, out[3] = 255;
    return;
  }
  out[0] = static_cast<std::uint8_t>(palette[at + 2]);
  out[1] = static_cast<std::uint8_t>(palette[at + 1]);
  out[2] = static_cast<std::uint8_t>(palette[at]);
  out[3] = 255;
}

struct DibHeader {
  std::uint32_t header_size;
  std::uint32_t width;
  std::uint32_t height;  // of the picture, half the stored height
  int bpp;
  std::uint32_t colours;
};

std::expected<DibHeader, std::string> read_dib_header(std::string_view dib) {
  if (dib.size() < 40 || u32_at(dib, 0) < 40)
    return std::unexpected(std::string("the ICO entry's bitmap header is truncated"));
  // Read as signed, so that a negative size is refused below instead of passing as a huge one.
  auto width = static_cast<std::int32_t>(u32_at(dib, 4));
  auto stored_height = static_cast<std::int32_t>(u32_at(dib, 8));
  int bpp = u16_at(dib, 14);
  std::uint32_t compression = u32_at(dib, 16);
  if (width <= 0 || stored_height <= 0)
    return std::unexpected(std::string("the ICO entry's bitmap has an invalid size"));
  if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) ||
      (compression != 0 && compression != 3))
    return std::unexpected(
        fmt::format("unsupported ICO bitmap: {} bits per pixel, compression {}", bpp, compression));
  std::uint32_t colours = u32_at(dib, 32);
  // A count of 0 stands for the full palette, 16 colours at 4 bits; a count too large for the
  // depth is cut to the same.
  if (bpp <= 8 && (colours == 0 || colours > (1u << bpp)))
    colours = 1u << bpp;
  if (bpp > 8)
    colours = 0;
  // The stored height counts picture and mask together, so 64 means a picture 32 rows high.
  return DibHeader{u32_at(dib, 0), static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(stored_height) / 2, bpp, colours};
}

CodecResult decode_dib(std::string_view dib) {
  DibHeader h = TRY(read_dib_header(dib));
  // Checked before the strides are multiplied by the height and before the raster is allocated.
  if (auto too_big = over_decode_limit(h.width, h.height, 4))
    return std::unexpected(*too_big);
  std::size_t palette_at =
      h.header_size + (h.bpp == 32 && u32_at(dib, 16) == 3 && h.header_size == 40 ? 12 : 0);
  std::size_t pixels_at = palette_at + std::size_t{h.colours} * 4;
  // Rows are padded to 4 bytes: 17 pixels at 4 bits are 68 bits, hence 12 bytes, and their mask
  // row takes 4.
  std::size_t xor_stride = (std::size_t{h.width} * h.bpp + 31) / 32 * 4;
  std::size_t and_stride = (std::size_t{h.width} + 31) / 32 * 4;
  std::size_t mask_at = pixels_at + xor_stride * h.height;
  if (mask_at > dib.size())
    return std::unexpected(std::string("the ICO entry's bitmap is truncated"));
  // Some writers leave the mask out of 32-bit entries; their alpha suffices.
  bool has_mask = dib.size() - mask_at >= and_stride * h.height;
  std::string_view palette = dib.substr(palette_at, pixels_at - palette_at);
  Raster img = Raster::make_for_overwrite(Layout::Rgba8, h.width, h.height);
  for (std::uint32_t y = 0; y < h.height; ++y) {
    std::size_t stored_row = h.height - 1 - y;  // rows are stored bottom-up
    auto row =
        reinterpret_cast<const unsigned char*>(dib.data() + pixels_at + stored_row * xor_stride);
    auto mask =
        reinterpret_cast<const unsigned char*>(dib.data() + mask_at + stored_row * and_stride);
    std::uint8_t* out = img.row8(y);
    for (std::uint32_t x = 0; x < h.width; ++x, out += 4) {
      dib_pixel(row, x, h.bpp, palette, out);
      // A set mask bit overrides whatever alpha the pixel had. For x = 10 it is bit 5 of byte 1.
      if (has_mask && (mask[x / 8] >> (7 - x % 8) & 1))
        out[3] = 0;
    }
  }
  return img;
}

}  // namespace

CodecResult decode_ico(std::string_view bytes) {
  Entry entry = TRY(largest_entry(bytes));
  // largest_entry has checked that this range lies within the file.
  std::string_view payload = bytes.substr(entry.offset, entry.size);
  static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
  if (payload.size() >= 8 && std::memcmp(payload.data(), kPngSignature, 8) == 0)
    return decode_png(payload);
  return decode_dib(payload);
}

}  // namespace parvex_lib::image
