// Camera RAW (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2 and whatever else
// LibRaw knows) with LibRaw's thread-safe library: opened from memory,
// developed with the camera's white balance into sRGB with the sRGB tone
// curve, 16 bits per sample, upright (the camera's rotation applied).

#include <fmt/format.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/base.hpp"
#include "image/codec.hpp"

namespace parvex_lib::image {
namespace {

struct ProcessedFree {
  void operator()(libraw_processed_image_t* img) const { LibRaw::dcraw_clear_mem(img); }
};
using Processed = std::unique_ptr<libraw_processed_image_t, ProcessedFree>;

std::string raw_text(int code) {
  return fmt::format("RAW: {}", LibRaw::strerror(code));
}

// LibRaw prints damaged data to the standard error stream by default; a
// damaged file shows in the decoder's result instead.
void ignore_data_error(void*, const char*, const int) {}

struct Sides {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The camera's upright size, from the header: a quarter turn swaps the sides.
Sides upright_size(const LibRaw& raw) {
  const libraw_image_sizes_t& s = raw.imgdata.sizes;
  if ((s.flip & 4) != 0)
    return {s.height, s.width};
  return {s.width, s.height};
}

// Whether developing at half size (every 2 × 2 block of sensor pixels one
// output pixel, far faster) still covers what `cover` asks of the image.
bool half_covers(Sides full, const CoverFor& cover) {
  if (!cover)
    return false;
  AtLeast need = cover(full.width, full.height);
  if (need.longer_side == 0 && need.width == 0 && need.height == 0)
    return false;
  std::uint32_t w = (full.width + 1) / 2, h = (full.height + 1) / 2;
  return w >= need.width && h >= need.height && std::max(w, h) >= need.longer_side;
}

void set_development(LibRaw& raw, bool half) {
  libraw_output_params_t& p = raw.imgdata.params;
  p.use_camera_wb = 1;
  p.output_color = 1;  // sRGB primaries
  p.output_bps = 16;
  p.gamm[0] = 1 / 2.4;  // the sRGB tone curve
  p.gamm[1] = 12.92;
  p.half_size = half ? 1 : 0;
  raw.set_dataerror_handler(ignore_data_error, nullptr);
}

// LibRaw's developed bitmap as a raster: 16-bit grey or RGB.
CodecResult to_raster(const libraw_processed_image_t& img) {
  if (img.type != LIBRAW_IMAGE_BITMAP || img.bits != 16 || (img.colors != 1 && img.colors != 3))
    return std::unexpected(
        fmt::format("RAW: the developed image has {} channels of {} bits", img.colors, img.bits));
  Raster out = Raster::make_for_overwrite(img.colors == 1 ? Layout::Grey16 : Layout::Rgb16,
                                          img.width, img.height);
  if (out.bytes().size() > img.data_size)
    return std::unexpected(std::string("RAW: the developed image is shorter than its size"));
  std::memcpy(out.bytes().data(), img.data, out.bytes().size());
  return out;
}

// Opens, checks the size, unpacks and develops: at half size when that
// still covers what `cover` asks, in full when it does not or is null.
std::expected<ReducedDecode, std::string> develop(std::string_view bytes, const CoverFor& cover) {
  std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
  if (!raw)
    return std::unexpected(raw_text(LIBRAW_UNSUFFICIENT_MEMORY));
  if (int rc = raw->open_buffer(const_cast<char*>(bytes.data()), bytes.size());
      rc != LIBRAW_SUCCESS)
    return std::unexpected(raw_text(rc));
  Sides full = upright_size(*raw);
  bool half = half_covers(full, cover);
  std::uint32_t divisor = half ? 2 : 1;
  if (auto too_big = over_decode_limit((full.width + divisor - 1) / divisor,
                                       (full.height + divisor - 1) / divisor, 6))
    return std::unexpected(*too_big);
  set_development(*raw, half);
  if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS)
    return std::unexpected(raw_text(rc));
  if (int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS)
    return std::unexpected(raw_text(rc));
  int rc = LIBRAW_SUCCESS;
  Processed processed(raw->dcraw_make_mem_image(&rc));
  if (!processed)
    return std::unexpected(raw_text(rc));
  Raster img = TRY(to_raster(*processed));
  // Half size only shrinks sensors with a colour filter pattern.
  if (half && img.width() < full.width)
    return ReducedDecode{std::move(img), full.width, full.height, 2};
  std::uint32_t width = img.width(), height = img.height();
  return ReducedDecode{std::move(img), width, height, 1};
}

}  // namespace

CodecResult decode_raw(std::string_view bytes) {
  return TRY(develop(bytes, nullptr)).image;
}

std::expected<ReducedDecode, std::string> decode_raw_reduced(std::string_view bytes,
                                                             const CoverFor& cover) {
  return develop(bytes, cover);
}

}  // namespace parvex_lib::image
