// BMP: decoding with stb_image, encoding with our own small writer
// (24-bit, or 32-bit with an alpha mask).

#include <fmt/format.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

#include "image/codec.hpp"

namespace parvex_lib::image {
namespace {

// Pixels that stb allocated must go back through its own free function, on the error paths too.
struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// The reason can be null, and building a string from a null pointer is undefined, hence the
// fallback text.
std::string stb_reason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "BMP decoding failed";
}

// Low byte first, as BMP wants, whatever the byte order of the machine: 0x1234 is written as 34
// 12.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kV4HeaderSize = 108;   // BITMAPV4HEADER, for the alpha mask

// The info header; for 32-bit pixels the V4 form with its four masks, so
// that readers keep the alpha channel.
void put_info_header(std::string& out, const Raster& img, bool with_alpha,
                     std::uint32_t image_size) {
  // Readers tell the two header forms apart by this size, so it must match the bytes written
  // below.
  put_u32(out, with_alpha ? kV4HeaderSize : kInfoHeaderSize);
  put_u32(out, img.width());
  put_u32(out, img.height());  // positive: rows bottom-up
  put_u16(out, 1);             // planes
  put_u16(out, with_alpha ? 32 : 24);
  put_u32(out, with_alpha ? 3 : 0);  // BI_BITFIELDS or BI_RGB
  put_u32(out, image_size);
  put_u32(out, 2835);  // 72 dpi
  put_u32(out, 2835);
  put_u32(out, 0);  // colours used
  put_u32(out, 0);  // important colours
  // The plain header ends here: three 4-byte fields, two 2-byte fields and six more 4-byte fields
  // make 40 bytes.
  if (!with_alpha)
    return;
  // The masks apply to a pixel read as a little-endian number, so blue, the lowest byte, comes
  // first in the file. This must agree with the order in put_row.
  put_u32(out, 0x00FF0000);  // red mask
  put_u32(out, 0x0000FF00);
  put_u32(out, 0x000000FF);
  put_u32(out, 0xFF000000);   // alpha mask
  put_u32(out, 0x73524742);   // 'sRGB'
  // Completes the V4 size: 40 bytes, 16 of masks, 4 of colour space and these 48 make 108.
  out.append(36 + 12, '\0');  // end points and gamma, unused with sRGB
}

// One row as BGR or BGRA, padded to four bytes.
void put_row(std::string& out, const std::uint8_t* row, int ch, std::uint32_t width,
             std::size_t padded) {
  std::size_t start = out.size();
  // One or two channels mean grey, whose single value is written three times as blue, green and
  // red.
  bool grey = ch <= 2;
  for (std::uint32_t x = 0; x < width; ++x, row += ch) {
    out.push_back(static_cast<char>(row[grey ? 0 : 2]));
    out.push_back(static_cast<char>(row[grey ? 0 : 1]));
    out.push_back(static_cast<char>(row[0]));
    // Alpha is the last sample: row[1] for grey with alpha, row[3] for RGBA.
    if (ch == 2 || ch == 4)
      out.push_back(static_cast<char>(row[ch - 1]));
  }
  // Fills up to the padded length: 3 RGB pixels take 9 bytes of 12, so 3 zeros follow.
  out.append(padded - (out.size() - start), '\0');
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// The complaint when an uncompressed BMP (a BITMAPINFOHEADER or later, no
// RLE) ends before the rows its header promises; stb_image would fill the
// missing rows with black, so that a header of a few bytes could ask for
// hundreds of megabytes of nothing. Nothing for other files.
std::optional<std::string> cut_short(std::string_view bytes) {
  constexpr std::size_t kCompressionAt = 30;
  if (bytes.size() < kCompressionAt + 4 || get_u32(bytes, 14) < kInfoHeaderSize)
    return std::nullopt;
  std::uint32_t compression = get_u32(bytes, kCompressionAt);
  if (compression != 0 && compression != 3 && compression != 6)  // BI_RGB, (ALPHA)BITFIELDS
    return std::nullopt;
  std::uint64_t width = get_u32(bytes, 18);
  std::int64_t height = static_cast<std::int32_t>(get_u32(bytes, 22));
  std::uint64_t bits = get_u32(bytes, 28) & 0xFFFF;
  std::uint64_t row_bytes = (width * bits + 31) / 32 * 4;
  std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  std::uint64_t end = std::uint64_t{get_u32(bytes, 10)} + row_bytes * rows;
  if (end <= bytes.size())
    return std::nullopt;
  return fmt::format("the BMP file is cut short: its {} rows need {} bytes, it has {}", rows, end,
                     bytes.size());
}

}  // namespace

CodecResult decode_bmp(std::string_view bytes) {
  // The extension chose BMP: content of another format is not decoded.
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M')
    return std::unexpected(std::string("not a BMP file: the signature \"BM\" is missing"));
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::unexpected(std::string("the BMP file is too large"));
  auto data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int size = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (stbi_info_from_memory(data, size, &w, &h, &comp) == 0)
    return std::unexpected(stb_reason());
  int want = comp == 4 ? 4 : 3;
  if (auto too_big =
          over_decode_limit(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), want))
    return std::unexpected(*too_big);
  if (auto short_file = cut_short(bytes))
    return std::unexpected(*short_file);
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(data, size, &w, &h, &comp, want));
  if (!pixels)
    return std::unexpected(stb_reason());
  Raster img =
      Raster::make_for_overwrite(want == 4 ? Layout::Rgba8 : Layout::Rgb8,
                                 static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  std::copy_n(pixels.get(), img.bytes().size(), img.bytes().data());
  return img;
}

EncodeResult encode_bmp(const Raster& source) {
  // An 8-bit source is used in place without a copy. Otherwise `img` refers to `narrowed`, which
  // must therefore live until the end of the function.
  Raster narrowed = bytes_per_sample(source.layout()) == 1 ? Raster() : to_bmp_input(source);
  const Raster& img = bytes_per_sample(source.layout()) == 1 ? source : narrowed;
  int ch = channels(img.layout());
  bool with_alpha = ch == 2 || ch == 4;
  std::uint64_t row_bytes = std::uint64_t{img.width()} * (with_alpha ? 4 : 3);
  // Rounds a row up to a multiple of four: 5 RGB pixels are 15 bytes, (15 + 3) / 4 * 4 = 16. With
  // two rows and 14 + 40 header bytes the file has 86.
  std::uint64_t padded = (row_bytes + 3) / 4 * 4;
  std::uint64_t header = kFileHeaderSize + (with_alpha ? kV4HeaderSize : kInfoHeaderSize);
  std::uint64_t total = header + padded * img.height();
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  // BMP stores the file size in 32 bits and the sides as signed numbers; a larger side would read
  // back as negative.
  if (total > std::numeric_limits<std::uint32_t>::max() || img.width() > kMaxSide ||
      img.height() > kMaxSide)
    return std::unexpected(
        fmt::format("an image of {} × {} pixels is too large for BMP", img.width(), img.height()));
  std::string out;
  out.reserve(total);
  out += "BM";
  put_u32(out, static_cast<std::uint32_t>(total));
  put_u32(out, 0);  // reserved
  // Where the pixels start: 54 without alpha, 122 with it.
  put_u32(out, static_cast<std::uint32_t>(header));
  put_info_header(out, img, with_alpha, static_cast<std::uint32_t>(total - header));
  // The last row goes first, matching the positive height in the header. Testing before the
  // decrement lets the unsigned counter reach row 0 and stop, and writes nothing for height 0.
  for (std::uint32_t y = img.height(); y-- > 0;)
    put_row(out, img.row8(y), ch, img.width(), padded);
  return out;
}

}  // namespace parvex_lib::image
