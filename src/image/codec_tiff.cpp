// TIFF with libtiff, read from memory. Grey, grey with alpha, RGB and RGBA
// with 8- or 16-bit integer or 32-bit float samples are read as they are;
// anything else (palettes, CMYK, YCbCr, bit depths below 8, separate
// planes) goes through libtiff's own conversion to 8-bit RGBA.

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base.hpp"
#include "image/codec.hpp"

namespace parvex_lib::image {
namespace {

// Decodes a TIFF held in memory by giving libtiff a set of callbacks that read from a string view
// through a cursor. decode_tiff opens the handle, reads the tags into a Shape and lets
// direct_layout choose between two paths. When a layout matches, read_direct fetches tiles or
// scanlines and place_samples copies them into the raster, which is turned upright at the end.
// Otherwise read_via_rgba has libtiff convert and orient the picture. One Source serves both the
// reads and the error handler, so it must outlive the handle.
struct Source {
  std::string_view bytes;
  toff_t pos = 0;
  std::string first_error;
};

// Copies at most what is left and moves the cursor. With 100 bytes and the cursor at 90, a request
// for 20 yields 10 and the next one yields 0.
tmsize_t source_read(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Source*>(h);
  // This test must come before the subtraction below, which is unsigned and would wrap if a seek
  // had gone past the end.
  if (size <= 0 || s->pos >= s->bytes.size())
    return 0;
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t source_write(thandle_t, void*, tmsize_t) {
  return 0;
}
// The offset type is unsigned, so a negative offset arrives wrapped and the addition wraps it
// back. A target past the end is accepted; source_read then returns 0 there.
toff_t source_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size() : 0;
  s->pos = base + off;
  return s->pos;
}
// The bytes belong to the caller of decode_tiff, so there is nothing to release.
int source_close(thandle_t) {
  return 0;
}
toff_t source_size(thandle_t h) {
  return static_cast<Source*>(h)->bytes.size();
}
// Returning 0 tells libtiff that no mapping is available, so it uses source_read.
int source_map(thandle_t, void**, toff_t*) {
  return 0;
}
void source_unmap(thandle_t, void*, toff_t) {}

// Keeps the first error text; nothing is printed.
int keep_error(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
  auto* s = static_cast<Source*>(user);
  // Later errors are dropped, so the message reported is the one nearest the cause. Returning 1
  // marks the error as handled and keeps libtiff's global handler from running.
  if (!s->first_error.empty())
    return 1;
  // Longer messages are cut to 511 characters and the terminator.
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, args);
  s->first_error = module != nullptr ? fmt::format("{}: {}", module, text) : text;
  return 1;
}
int drop_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

// The initial values matter: a plain TIFFGetField leaves its target untouched when the tag is
// absent. The integer widths matter too, because libtiff writes through untyped variadic pointers.
struct Shape {
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, orientation = ORIENTATION_TOPLEFT;
};

Shape read_shape(TIFF* t) {
  Shape s;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &s.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &s.spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &s.bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &s.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &s.planar);
  // A missing photometric tag leaves the value at min-is-black, so such a file counts as grey.
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &s.photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &s.orientation);
  return s;
}

// The layout the samples can be read into directly, if any. Float grey is
// read as it is and widened to RGB afterwards.
std::optional<Layout> direct_layout(const Shape& s) {
  // Separate planes store one channel after another, while place_samples copies whole interleaved
  // pixels.
  if (s.planar != PLANARCONFIG_CONTIG)
    return std::nullopt;
  bool grey = s.photometric == PHOTOMETRIC_MINISBLACK && (s.spp == 1 || s.spp == 2);
  bool rgb = s.photometric == PHOTOMETRIC_RGB && (s.spp == 3 || s.spp == 4);
  if (!grey && !rgb)
    return std::nullopt;
  // The test above leaves only 1 to 4 samples, so the index stays within 0 to 3; RGBA has 4
  // samples and takes entry 3.
  int i = s.spp - 1;
  if (s.bps == 8 && s.format == SAMPLEFORMAT_UINT) {
    static constexpr Layout k[] = {Layout::Grey8, Layout::GreyAlpha8, Layout::Rgb8, Layout::Rgba8};
    return k[i];
  }
  if (s.bps == 16 && s.format == SAMPLEFORMAT_UINT) {
    static constexpr Layout k[] = {Layout::Grey16, Layout::GreyAlpha16, Layout::Rgb16,
                                   Layout::Rgba16};
    return k[i];
  }
  // Odd counts (1 and 3) have no alpha, even ones (2 and 4) do.
  if (s.bps == 32 && s.format == SAMPLEFORMAT_IEEEFP)
    return s.spp % 2 == 1 ? Layout::RgbF32 : Layout::RgbaF32;
  return std::nullopt;
}

// Copies a decoded block of rows or a tile into the image. For float grey
// each sample pair (grey[, alpha]) is widened to RGB[A].
void place_samples(Raster& img, const Shape& s, const std::uint8_t* block, std::uint32_t bw,
                   std::uint32_t bh, std::uint32_t x0, std::uint32_t y0) {
  // Bytes per pixel in the file's block: three 16-bit samples give 3 * 16 / 8 = 6.
  std::size_t in_pixel = std::size_t{s.spp} * s.bps / 8;
  bool widen = s.format == SAMPLEFORMAT_IEEEFP && s.spp <= 2;
  // Tiles at the right and bottom edges reach past the image and are clipped. For a width of 100
  // and tiles of 64, the tile at x0 = 64 contributes 36 columns. x0 and y0 must lie inside the
  // image, or the subtraction wraps.
  std::uint32_t w = std::min(bw, img.width() - x0), h = std::min(bh, img.height() - y0);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Input rows are stepped by the full block width, not the clipped one, because the padding is
    // present in the block.
    const std::uint8_t* in = block + std::size_t{y} * bw * in_pixel;
    std::uint8_t* out = img.row8(y0 + y) + std::size_t{x0} * img.pixel_bytes();
    if (!widen) {
      std::memcpy(out, in, std::size_t{w} * in_pixel);
      continue;
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      // With one sample only v[0] is overwritten, and alpha keeps its opaque 1.0.
      float v[2] = {0.0f, 1.0f};
      std::memcpy(v, in + x * in_pixel, in_pixel);
      float px[4] = {v[0], v[0], v[0], v[1]};
      // The copy length follows the raster's layout, so RgbF32 takes the first three values and
      // leaves alpha out.
      std::memcpy(out + x * img.pixel_bytes(), px, img.pixel_bytes());
    }
  }
}

// The raster must already have the shape's size and the layout chosen by direct_layout, since rows
// are copied without conversion apart from the grey widening.
std::expected<void, std::string> read_direct(TIFF* t, const Shape& s, Raster& img, Source& src) {
  auto failed = [&] {
    return std::unexpected(src.first_error.empty() ? "TIFF read error" : src.first_error);
  };
  if (TIFFIsTiled(t)) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    // A zero step would keep the loops below from ever advancing.
    if (tw == 0 || th == 0)
      return std::unexpected(std::string("TIFF tile size is zero"));
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
    for (std::uint32_t y = 0; y < s.height; y += th)
      for (std::uint32_t x = 0; x < s.width; x += tw) {
        if (TIFFReadTile(t, tile.data(), x, y, 0, 0) < 0)
          return failed();
        place_samples(img, s, tile.data(), tw, th, x, y);
      }
    return {};
  }
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
  // Rows are read in ascending order, which suits compressed strips: libtiff decodes them
  // sequentially. Each scanline is placed as a block one row high.
  for (std::uint32_t y = 0; y < s.height; ++y) {
    if (TIFFReadScanline(t, line.data(), y, 0) < 0)
      return failed();
    place_samples(img, s, line.data(), s.width, 1, 0, y);
  }
  return {};
}

CodecResult read_via_rgba(TIFF* t, const Shape& s, Source& src) {
  // The limit is checked before the raster is allocated, at the 4 bytes per pixel of Rgba8.
  if (auto too_big = over_decode_limit(s.width, s.height, 4))
    return std::unexpected(*too_big);
  // libtiff expects a message buffer of 1024 bytes here.
  char why[1024] = "";
  if (TIFFRGBAImageOK(t, why) == 0)
    return std::unexpected(std::string(why));
  Raster img = Raster::make_for_overwrite(Layout::Rgba8, s.width, s.height);
  // libtiff packs each pixel as A<<24|B<<16|G<<8|R; it honours the file's
  // orientation itself when asked for top-left rows.
  auto* pixels = reinterpret_cast<std::uint32_t*>(img.bytes().data());
  // The final 0 asks libtiff to carry on after a read error where it can, so a damaged file may
  // still give a picture.
  if (TIFFReadRGBAImageOriented(t, s.width, s.height, pixels, ORIENTATION_TOPLEFT, 0) == 0)
    return std::unexpected(src.first_error.empty() ? "TIFF read error" : src.first_error);
  // Rewrites each packed word in place as R, G, B, A bytes, whatever the machine's byte order. The
  // word is copied to p first, as the writes overwrite it: 0xFF030201 becomes 1, 2, 3, 255.
  for (std::size_t i = 0; i < std::size_t{s.width} * s.height; ++i) {
    std::uint32_t p = pixels[i];
    std::uint8_t* out = img.bytes().data() + i * 4;
    out[0] = static_cast<std::uint8_t>(TIFFGetR(p));
    out[1] = static_cast<std::uint8_t>(TIFFGetG(p));
    out[2] = static_cast<std::uint8_t>(TIFFGetB(p));
    out[3] = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  return img;
}

// The complaint when an uncompressed TIFF is shorter than the pixels its
// header promises; libtiff would make the missing strips out of nothing,
// so that a few hundred bytes could ask for hundreds of megabytes and
// seconds of work. Nothing for compressed files, whose size says nothing.
std::optional<std::string> cut_short(TIFF* t, const Shape& s, std::size_t file_size) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_NONE)
    return std::nullopt;
  const std::uint64_t planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
  const std::uint64_t need = static_cast<std::uint64_t>(TIFFScanlineSize64(t)) * s.height * planes;
  if (need <= file_size)
    return std::nullopt;
  return fmt::format("the TIFF file is cut short: its pixels need {} bytes, it has {}", need,
                     file_size);
}

}  // namespace

CodecResult decode_tiff(std::string_view bytes) {
  Source src;
  src.bytes = bytes;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                       TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, &src);
  Tiff t(TIFFClientOpenExt("memory", "rm", &src, source_read, source_write, source_seek,
                           source_close, source_size, source_map, source_unmap, options.get()));
  if (!t)
    return std::unexpected(src.first_error.empty() ? "not a TIFF file" : src.first_error);
  Shape s = read_shape(t.get());
  if (auto short_file = cut_short(t.get(), s, bytes.size()))
    return std::unexpected(*short_file);
  std::optional<Layout> layout = direct_layout(s);
  if (!layout)
    return read_via_rgba(t.get(), s, src);
  if (auto too_big = over_decode_limit(s.width, s.height, pixel_bytes_of(*layout)))
    return std::unexpected(*too_big);
  Raster img = Raster::make_for_overwrite(*layout, s.width, s.height);
  TRY_VOID(read_direct(t.get(), s, img, src));
  return apply_orientation(std::move(img), s.orientation);
}

}  // namespace parvex_lib::image
