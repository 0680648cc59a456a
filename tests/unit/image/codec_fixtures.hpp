/*
 * Builds the inputs for the image tests: rasters with a known sample pattern, and TIFF, JPEG, GIF,
 * ICO and DIB data made from pixels the test chooses. The TIFF writer puts a file on disk, while
 * the other writers return the bytes in a string that can go straight to the decoding helper.
 * TIFF, JPEG and GIF go through their libraries; the ICO and DIB containers are assembled from
 * little-endian fields. The pattern and the pixel comparison belong together: a test makes a
 * raster, sends it through a codec and compares layout, size and bytes. The last helpers rewrite
 * the size in a finished PNG and keep its checksum valid.
 */
#pragma once

// Real image files made in the tests, with the libraries' own writers (or
// byte by byte where we write the container ourselves), so the decoders
// read what other programs write.

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// jpeglib.h needs FILE declared before it.
#include <jpeglib.h>

#include "image/codec.hpp"
#include "image/raster.hpp"

namespace parvex_lib::image::codec_testing {

// Decodes bytes of a known format; fails the test when they do not decode.
inline Raster decode_or_fail(std::string_view bytes, ImageFormat format) {
  auto r = decode_image(bytes, format);
  // EXPECT is used because ASSERT returns without a value, which a function returning a Raster
  // can't do. On failure the caller goes on with an empty raster and the test is already marked as
  // failed.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? std::move(*r) : Raster();
}

// The first byte of pixel (x, y).
inline const std::uint8_t* px(const Raster& img, std::uint32_t x, std::uint32_t y) {
  return img.row8(y) + std::size_t{x} * img.pixel_bytes();
}

// Every sample distinct where the depth allows: 8-bit samples step by 37,
// 16-bit samples by 1009 (so the low byte matters), floats in 0..1.
inline Raster patterned(Layout layout, std::uint32_t w, std::uint32_t h) {
  Raster img = Raster::make(layout, w, h);
  std::size_t samples = std::size_t{w} * h * channels(layout);
  for (std::size_t i = 0; i < samples; ++i) {
    // The running sample index is split into row and position. For Rgb8 at width 5 a row has 15
    // samples, so i = 17 is position 2 of row 1 and gets 17 * 37 + 11 = 640, stored as 128.
    std::uint32_t y = static_cast<std::uint32_t>(i / (std::size_t{w} * channels(layout)));
    std::size_t at = i % (std::size_t{w} * channels(layout));
    switch (bytes_per_sample(layout)) {
      case 1:
        // 37 is odd, so the byte values repeat only after 256 samples; swapped channels or shifted
        // rows therefore show up in small images.
        img.row8(y)[at] = static_cast<std::uint8_t>(i * 37 + 11);
        break;
      case 2:
        img.row16(y)[at] = static_cast<std::uint16_t>(i * 1009 + 7);
        break;
      default:
        // The values run from 0/96 to 96/96, both ends included, and repeat after 97 samples.
        img.rowf(y)[at] = static_cast<float>(i % 97) / 96.0f;
        break;
    }
  }
  return img;
}

inline bool same_pixels(const Raster& a, const Raster& b) {
  // Layout and size are compared before the bytes, since a 2 x 3 and a 3 x 2 image could hold the
  // same bytes.
  return a.layout() == b.layout() && a.width() == b.width() && a.height() == b.height() &&
         std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end());
}

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
inline void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

// ---- TIFF -------------------------------------------------------------------

enum class TiffTiles { No, Yes };

// Writes `img` as an uncompressed TIFF with libtiff.
inline void write_tiff(const std::filesystem::path& path, const Raster& img,
                       std::uint16_t orientation = 1, TiffTiles tiles = TiffTiles::No) {
#ifdef _WIN32
  TIFF* t = TIFFOpenW(path.c_str(), "w");
#else
  TIFF* t = TIFFOpen(path.c_str(), "w");
#endif
  int ch = channels(img.layout());
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width());
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height());
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, ch);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bytes_per_sample(img.layout()) * 8);
  // Four-byte samples are floats and smaller ones unsigned integers. A reader can't tell 32-bit
  // floats from integers by the bit count alone.
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
               bytes_per_sample(img.layout()) == 4 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, ch <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  if (has_alpha(img.layout())) {
    // Declares the extra channel as alpha that isn't multiplied into the colours, which is how the
    // raster's samples are handed over.
    std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (tiles == TiffTiles::No) {
    // Two rows per strip make an image of more than two rows span several strips; 18 rows give
    // nine.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    for (std::uint32_t y = 0; y < img.height(); ++y)
      TIFFWriteScanline(t, const_cast<std::uint8_t*>(img.row8(y)), y, 0);
  } else {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    // libtiff works out the tile size from the fields set so far, so depth, channel count and tile
    // dimensions have to be set before this call.
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
    for (std::uint32_t ty = 0; ty < img.height(); ty += 16)
      for (std::uint32_t tx = 0; tx < img.width(); tx += 16) {
        // Clearing the buffer for each tile pads the tiles at the right and bottom edges with
        // zeros instead of pixels left from the tile before.
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t y = ty; y < std::min(ty + 16, img.height()); ++y) {
          std::size_t n = std::min<std::size_t>(16, img.width() - tx) * img.pixel_bytes();
          // The source may end early, but a tile row is 16 pixels long regardless. In a 19 x 18
          // image the tile at (16, 16) receives 3 pixels in each of 2 rows.
          std::memcpy(tile.data() + (y - ty) * 16 * img.pixel_bytes(),
                      img.row8(y) + tx * img.pixel_bytes(), n);
        }
        TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
      }
  }
  TIFFClose(t);
}

// ---- JPEG -------------------------------------------------------------------

// An APP1 block holding only an EXIF orientation tag.
inline std::string exif_orientation_block(std::uint16_t orientation, bool big_endian) {
  // The length is given because the literal contains zero bytes; without it the string would end
  // after "Exif".
  std::string s("Exif\0\0", 6);
  auto u16 = [&](std::uint16_t v) {
    if (big_endian)
      s.push_back(static_cast<char>(v >> 8)), s.push_back(static_cast<char>(v & 0xFF));
    else
      put16(s, v);
  };
  auto u32 = [&](std::uint32_t v) {
    // The two halves are ordered here and the bytes within each half by u16. The value 8 becomes
    // 00 00 00 08 in big-endian and 08 00 00 00 in little-endian order.
    u16(big_endian ? v >> 16 : v & 0xFFFF), u16(big_endian ? v & 0xFFFF : v >> 16);
  };
  s += big_endian ? "MM" : "II";
  u16(42);
  u32(8);  // IFD0 right after the header
  u16(1);  // one entry
  // One directory entry: tag, type SHORT, count 1, and the value. A SHORT fills the first two
  // bytes of the four-byte value field in either byte order, so two zero bytes follow it.
  u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
  u32(0);  // no next IFD
  return s;
}

// A JPEG written by libjpeg from `components`-channel samples in `space`,
// with an optional APP1 block, in one scan or (`progressive`) several,
// with a restart marker after every `restart_rows` rows of blocks (0: none).
inline std::string write_jpeg(std::uint32_t w, std::uint32_t h, J_COLOR_SPACE space, int components,
                              const std::vector<std::uint8_t>& samples,
                              const std::string& app1 = "", int quality = 95,
                              const std::string& icc = "", bool progressive = false,
                              int restart_rows = 0) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  // The defaults depend on in_color_space, so that is set first; quality and progression come
  // afterwards because this call would overwrite them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive)
    jpeg_simple_progression(&cinfo);
  cinfo.restart_in_rows = restart_rows;
  jpeg_start_compress(&cinfo, TRUE);
  // Extra markers have to go between jpeg_start_compress and the first scanline.
  if (!app1.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  if (!icc.empty())
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.data()),
                           static_cast<unsigned>(icc.size()));
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (cinfo.next_scanline < h) {
    JSAMPROW row =
        const_cast<JSAMPROW>(samples.data() + std::size_t{cinfo.next_scanline} * w * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer and size are final only after jpeg_finish_compress. jpeg_mem_dest leaves the buffer
  // to the caller, so it is copied and then freed here.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// ---- GIF --------------------------------------------------------------------

inline int append_to_string(GifFileType* gif, const GifByteType* data, int length) {
  // UserData is the string handed to EGifOpen. Returning the full length tells giflib that
  // everything was written; a smaller number would count as a write error.
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

struct GifFrame {
  int left, top, width, height;
  std::vector<GifByteType> indices;  // row by row, in picture order
  int transparent = NO_TRANSPARENT_COLOR;
  bool interlaced = false;
};

// A GIF with a four-colour global table (black, red, green, blue) and the
// given frames.
inline std::string write_gif(int screen_w, int screen_h, const std::vector<GifFrame>& frames) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_to_string, &error);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, screen_w, screen_h, 2, 0, map);
  for (const GifFrame& f : frames) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = f.transparent;
    GifByteType ext[4];
    std::size_t len = EGifGCBToExtension(&gcb, ext);
    // A graphics control extension applies to the image that follows it, so it is written before
    // the frame's descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr);
    std::vector<int> order;
    if (!f.interlaced) {
      for (int y = 0; y < f.height; ++y)
        order.push_back(y);
    } else {
      // The four interlace passes. Ten rows are sent in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < f.height; y += step[p])
          order.push_back(y);
    }
    for (int y : order)
      EGifPutLine(gif, const_cast<GifByteType*>(f.indices.data() + y * f.width), f.width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// ---- ICO --------------------------------------------------------------------

struct IcoEntry {
  int width, height, bit_count;
  std::string payload;
};

inline std::string write_ico(const std::vector<IcoEntry>& entries) {
  std::string s;
  put16(s, 0), put16(s, 1), put16(s, static_cast<std::uint16_t>(entries.size()));
  // The first payload starts after the 6-byte header and all 16-byte directory entries, at byte 38
  // for two entries. Payloads must follow in directory order for the offsets to hold.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const IcoEntry& e : entries) {
    // The size fields are one byte wide, and 0 stands for 256.
    s.push_back(static_cast<char>(e.width >= 256 ? 0 : e.width));
    s.push_back(static_cast<char>(e.height >= 256 ? 0 : e.height));
    s.push_back(0), s.push_back(0);
    put16(s, 1), put16(s, static_cast<std::uint16_t>(e.bit_count));
    put32(s, static_cast<std::uint32_t>(e.payload.size())), put32(s, offset);
    offset += static_cast<std::uint32_t>(e.payload.size());
  }
  for (const IcoEntry& e : entries)
    s += e.payload;
  return s;
}

// A DIB payload (BITMAPINFOHEADER, bottom-up 24- or 32-bit pixels, then the
// AND mask) for RGBA pixels given top row first; `masked` pixels get the
// mask bit (transparent).
inline std::string write_dib(int w, int h, int bpp, const std::vector<std::uint8_t>& rgba,
                             const std::vector<bool>& masked) {
  std::string s;
  // The header's height is doubled because it covers the colour rows and the mask rows together.
  put32(s, 40), put32(s, static_cast<std::uint32_t>(w)),
      put32(s, static_cast<std::uint32_t>(h * 2));
  put16(s, 1), put16(s, static_cast<std::uint16_t>(bpp));
  for (int i = 0; i < 6; ++i)
    put32(s, 0);
  // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits are 9 bytes and take 12.
  std::size_t stride = (static_cast<std::size_t>(w) * bpp + 31) / 32 * 4;
  for (int y = h - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      row.push_back(static_cast<char>(p[2])), row.push_back(static_cast<char>(p[1])),
          row.push_back(static_cast<char>(p[0]));
      if (bpp == 32)
        row.push_back(static_cast<char>(p[3]));
    }
    row.resize(stride, '\0');
    s += row;
  }
  std::size_t mask_stride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
  for (int y = h - 1; y >= 0; --y) {
    // One bit per pixel with the leftmost in the top bit: x = 2 sets 0x20. Mask rows are padded to
    // four bytes as well.
    std::string row(mask_stride, '\0');
    for (int x = 0; x < w; ++x)
      if (masked[static_cast<std::size_t>(y) * w + x])
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    s += row;
  }
  return s;
}

// ---- PNG header surgery ---------------------------------------------------------

inline std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // The subtraction yields all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// `png` with the IHDR's width and height replaced (and its CRC fixed).
inline std::string with_png_size(std::string png, std::uint32_t w, std::uint32_t h) {
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  be32(16, w), be32(20, h);  // IHDR data starts after signature, length and type
  // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
  // stored right behind them at 29. It has to be computed after both sizes are in place.
  be32(29, crc32_of(std::string_view(png).substr(12, 17)));
  return png;
}

}  // namespace parvex_lib::image::codec_testing
