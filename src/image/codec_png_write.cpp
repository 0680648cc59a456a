// Writing PNG: a small writer of our own over libdeflate.
//
// Each row gets the filter whose bytes have the smallest sum of magnitudes
// (read as signed bytes), the usual heuristic: on a grainy photograph it
// saved 45 % over no filter, for a few milliseconds per megapixel. The
// filtered rows then go through libdeflate in one zlib stream. The file
// holds IHDR, one IDAT and IEND; no ancillary chunk.

#include <libdeflate.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/codec.hpp"

namespace parvex_lib::image {
namespace {

// libdeflate's level 4. On a 1000 × 750 RGBA photograph with grain, rows
// filtered as above: 1 % larger than its level 6 in three quarters of the
// time, and 6 % smaller than zlib's level 6 in a quarter of the time.
constexpr int kDeflateLevel = 4;

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

std::uint8_t color_type(Layout layout) {
  switch (channels(layout)) {
    case 1:
      return 0;  // grey
    case 2:
      return 4;  // grey with alpha
    case 3:
      return 2;  // truecolour
    default:
      return 6;  // truecolour with alpha
  }
}

void put_u32(std::string& out, std::uint32_t v) {
  char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                   static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(bytes, 4);
}

// Appends a chunk: length, type, data and the CRC of type and data.
void put_chunk(std::string& out, const char (&type)[5], const void* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  std::size_t start = out.size();
  out.append(type, 4);
  out.append(static_cast<const char*>(data), size);
  put_u32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

template <Filter F>
std::uint8_t predict(int a, int b, int c) {
  if constexpr (F == Sub)
    return static_cast<std::uint8_t>(a);
  else if constexpr (F == Up)
    return static_cast<std::uint8_t>(b);
  else if constexpr (F == Average)
    return static_cast<std::uint8_t>((a + b) >> 1);
  else if constexpr (F == Paeth)
    return png_paeth(a, b, c);
  else
    return 0;
}

// The row filtered by F into `out`, returning the sum of magnitudes. `prev`
// is the row above (zeros above the first), `bpp` the bytes of one pixel;
// bytes left of the row count as zero. One instance per filter, each loop
// simple enough for the compiler to vectorise.
template <Filter F>
std::uint64_t filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t size,
                         std::size_t bpp, std::uint8_t* out) {
  std::size_t lead = std::min(bpp, size);
  for (std::size_t i = 0; i < lead; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - predict<F>(0, prev[i], 0));
  for (std::size_t i = lead; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - predict<F>(row[i - bpp], prev[i], prev[i - bpp]));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; ++i)
    sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(out[i]))));
  return sum;
}

// The image's rows as PNG stores them: 16-bit samples big-endian.
class RowSource {
 public:
  explicit RowSource(const Raster& img)
      : m_img(img),
        m_wide(bytes_per_sample(img.layout()) == 2),
        m_buffer(m_wide ? img.stride() : 0) {}

  const std::uint8_t* row(std::uint32_t y) {
    if (!m_wide)
      return m_img.row8(y);
    const std::uint16_t* samples = m_img.row16(y);
    for (std::size_t i = 0; i < m_buffer.size() / 2; ++i) {
      std::uint16_t v = samples[i];
      m_buffer[2 * i] = static_cast<std::uint8_t>(v >> 8);
      m_buffer[2 * i + 1] = static_cast<std::uint8_t>(v);
    }
    return m_buffer.data();
  }

 private:
  const Raster& m_img;
  bool m_wide;
  std::vector<std::uint8_t> m_buffer;
};

using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// Every row, its filter type byte first, each with its best filter.
PixelBytes filtered_rows(const Raster& img) {
  std::size_t size = img.stride();
  std::size_t bpp = img.pixel_bytes();
  PixelBytes out((size + 1) * img.height());
  std::vector<std::uint8_t> zeros(size, 0);
  std::vector<std::uint8_t> prev_copy(size);
  std::array<std::vector<std::uint8_t>, 5> candidates;
  for (auto& c : candidates)
    c.resize(size);
  using RowFilter = std::uint64_t (*)(const std::uint8_t*, const std::uint8_t*, std::size_t,
                                      std::size_t, std::uint8_t*);
  constexpr std::array<RowFilter, 5> kFilters = {filter_row<None>, filter_row<Sub>, filter_row<Up>,
                                                 filter_row<Average>, filter_row<Paeth>};
  RowSource source(img);
  const std::uint8_t* prev = zeros.data();
  for (std::uint32_t y = 0; y < img.height(); ++y) {
    const std::uint8_t* row = source.row(y);
    std::size_t best = 0;
    std::uint64_t best_sum = UINT64_MAX;
    for (std::size_t f = 0; f < kFilters.size(); ++f) {
      std::uint64_t sum = kFilters[f](row, prev, size, bpp, candidates[f].data());
      if (sum < best_sum) {
        best_sum = sum;
        best = f;
      }
    }
    std::uint8_t* dest = out.data() + y * (size + 1);
    dest[0] = static_cast<std::uint8_t>(best);
    std::memcpy(dest + 1, candidates[best].data(), size);
    // A 16-bit row lives in the source's one buffer, rewritten by the next.
    if (row != img.row8(y)) {
      std::memcpy(prev_copy.data(), row, size);
      prev = prev_copy.data();
    } else {
      prev = row;
    }
  }
  return out;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

EncodeResult encode_png(const Raster& img) {
  if (bytes_per_sample(img.layout()) == 4)
    return std::unexpected(
        fmt::format("PNG cannot store the 32-bit float layout {}", layout_name(img.layout())));
  if (img.empty())
    return std::unexpected(std::string("PNG cannot store an empty image"));
  PixelBytes rows = filtered_rows(img);
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor)
    return std::unexpected(std::string("out of memory"));
  PixelBytes idat(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  std::size_t idat_size = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(),
                                                   idat.data(), idat.size());
  if (idat_size == 0)
    return std::unexpected(std::string("deflate found no room for the image data"));

  std::string ihdr;
  put_u32(ihdr, img.width());
  put_u32(ihdr, img.height());
  ihdr.push_back(static_cast<char>(bytes_per_sample(img.layout()) * 8));
  ihdr.push_back(static_cast<char>(color_type(img.layout())));
  ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  out.reserve(8 + 25 + 12 + idat_size + 12);
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  put_chunk(out, "IDAT", idat.data(), idat_size);
  put_chunk(out, "IEND", "", 0);
  return out;
}

}  // namespace parvex_lib::image
