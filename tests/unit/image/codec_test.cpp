// Decoders and encoders on small real files: round trips through our
// encoders, files written by the formats' own libraries, and decode errors.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "image/codec.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"
#include "unit/image/codec_fixtures.hpp"

namespace parvex_lib::image {
namespace {

using namespace codec_testing;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

// Reads four bytes at the pixel, so the raster must have four 8-bit channels. The values are
// compared as ints so that a failure prints numbers instead of characters.
void expect_rgba(const Raster& img, std::uint32_t x, std::uint32_t y, std::vector<int> rgba) {
  const std::uint8_t* p = px(img, x, y);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), rgba) << "at " << x << "," << y;
}

// ---- PNG ---------------------------------------------------------------------

TEST(PngCodec, EveryIntegerLayoutRoundTripsExactly) {
  for (Layout layout : {Layout::Grey8, Layout::GreyAlpha8, Layout::Rgb8, Layout::Rgba8,
                        Layout::Grey16, Layout::GreyAlpha16, Layout::Rgb16, Layout::Rgba16}) {
    Raster img = patterned(layout, 5, 3);
    auto png = encode_png(img);
    ASSERT_TRUE(png.has_value()) << layout_name(layout) << ": " << png.error();
    Raster back = decode_or_fail(*png, ImageFormat::Png);
    // The layout is compared too, so a grey image that came back as RGB would fail even with
    // matching colours.
    EXPECT_TRUE(same_pixels(img, back))
        << layout_name(layout) << " came back as " << layout_name(back.layout());
  }
}

// Encodes `data` with an encoder context set up by the caller, frees the
// context and returns the file.
std::string encoded_by_spng(spng_ctx* ctx, const void* data, std::size_t size) {
  // Finalizing writes the closing chunk, which has to happen before the buffer is fetched.
  spng_encode_image(ctx, data, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t len = 0;
  int err = 0;
  // libspng gives this buffer to the caller, so freeing the context doesn't release it and it is
  // freed separately once copied.
  void* buf = spng_get_png_buffer(ctx, &len, &err);
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

// A PNG written by libspng with a tRNS chunk (and a palette for colour type 3).
std::string png_with_trns(std::uint8_t color_type, std::uint8_t depth,
                          const std::vector<std::uint8_t>& data) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // This option has to be set before encoding starts, or there would be no internal buffer to
  // fetch afterwards.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{2, 1, depth, color_type, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  spng_trns trns{};
  if (color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    plte.n_entries = 2;
    plte.entries[0] = {10, 20, 30, 0};
    plte.entries[1] = {40, 50, 60, 0};
    spng_set_plte(ctx, &plte);
    // The palette has two entries but just one alpha value. PNG treats entries without a value as
    // opaque, so the second should decode with alpha 255.
    trns.n_type3_entries = 1;
    trns.type3_alpha[0] = 77;
  } else {
    // For grey images the chunk names one sample value that counts as transparent, and it is given
    // at the image's own depth.
    trns.gray = depth == 16 ? 0x0102 : 5;
  }
  spng_set_trns(ctx, &trns);
  return encoded_by_spng(ctx, data.data(), data.size());
}

TEST(PngCodec, TransparencyChunksBecomeAnAlphaChannel) {
  Raster grey =
      decode_or_fail(png_with_trns(SPNG_COLOR_TYPE_GRAYSCALE, 8, {5, 6}), ImageFormat::Png);
  ASSERT_EQ(grey.layout(), Layout::GreyAlpha8);
  // The sample 5 equals the transparent value and gets alpha 0; 6 differs and gets 255.
  EXPECT_EQ((std::vector<int>(grey.bytes().begin(), grey.bytes().end())),
            (std::vector<int>{5, 0, 6, 255}));

  const std::uint16_t samples[] = {0x0102, 0x0304};  // libspng takes them in host order
  std::vector<std::uint8_t> data(4);
  std::memcpy(data.data(), samples, 4);
  Raster grey16 =
      decode_or_fail(png_with_trns(SPNG_COLOR_TYPE_GRAYSCALE, 16, data), ImageFormat::Png);
  ASSERT_EQ(grey16.layout(), Layout::GreyAlpha16);
  EXPECT_EQ(grey16.row16(0)[0], 0x0102);
  // The matching sample becomes fully transparent, and the other gets 65535, which is full opacity
  // at 16 bits, not 255.
  EXPECT_EQ(grey16.row16(0)[1], 0);
  EXPECT_EQ(grey16.row16(0)[2], 0x0304);
  EXPECT_EQ(grey16.row16(0)[3], 65535);

  Raster indexed =
      decode_or_fail(png_with_trns(SPNG_COLOR_TYPE_INDEXED, 8, {0, 1}), ImageFormat::Png);
  ASSERT_EQ(indexed.layout(), Layout::Rgba8);
  expect_rgba(indexed, 0, 0, {10, 20, 30, 77});
  expect_rgba(indexed, 1, 0, {40, 50, 60, 255});
}

// The chunks of a PNG after its signature, each whole: length, type, data
// and CRC.
std::vector<std::string> chunks_of(const std::string& png) {
  std::vector<std::string> chunks;
  // Starts behind the 8-byte signature. The smallest chunk has 12 bytes (length, type and checksum
  // without data), so the loop stops when fewer remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    auto byte = [&](std::size_t i) {
      // Going through uint8_t keeps bytes of 0x80 and above from being sign-extended and spoiling
      // the combined length.
      return static_cast<std::uint32_t>(std::uint8_t(png[at + i]));
    };
    std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    chunks.push_back(png.substr(at, 12 + length));
    at += 12 + length;
  }
  return chunks;
}

// The PNG with its image data cut into IDAT chunks of `piece` bytes, as many
// encoders write it.
std::string with_idat_pieces(const std::string& png, std::size_t piece) {
  std::string idat, out = png.substr(0, 8), tail;
  for (const std::string& chunk : chunks_of(png)) {
    // A chunk's type is at offset 4 and its data at 8; the 12 bytes taken off are the length, type
    // and checksum around the data.
    if (chunk.compare(4, 4, "IDAT") == 0)
      idat += chunk.substr(8, chunk.size() - 12);
    else
      (idat.empty() ? out : tail) += chunk;
  }
  auto put_be32 = [&out](std::uint32_t v) {
    for (int shift : {24, 16, 8, 0})
      out.push_back(static_cast<char>(v >> shift));
  };
  // The last piece may be shorter: 12 bytes cut by 5 become pieces of 5, 5 and 2.
  for (std::size_t at = 0; at < idat.size(); at += piece) {
    // The checksum covers type and data, so both are kept in one string, while the length field
    // counts the data alone and is four less.
    std::string body = "IDAT" + idat.substr(at, piece);
    put_be32(static_cast<std::uint32_t>(body.size() - 4));
    out += body;
    put_be32(libdeflate_crc32(0, body.data(), body.size()));
  }
  return out + tail;
}

TEST(PngCodec, ImageDataInManyChunksDecodesAndDamageIsRefused) {
  Raster img = patterned(Layout::Rgba16, 7, 5);
  // Cutting every 5 bytes splits the compressed stream at places that have nothing to do with
  // rows, so the decoder has to carry its state from one chunk to the next.
  std::string png = with_idat_pieces(*encode_png(img), 5);
  EXPECT_TRUE(same_pixels(img, decode_or_fail(png, ImageFormat::Png)));

  std::size_t second_idat = png.find("IDAT", png.find("IDAT") + 4);
  std::string bad_crc = png;
  bad_crc[second_idat + 4] ^= 0x40;  // its data changed, its CRC not
  // Keeps the second chunk's type and its 5 data bytes and drops everything from its checksum on,
  // so the file ends in the middle of a chunk.
  std::string cut = png.substr(0, second_idat + 9);
  for (const std::string& broken : {bad_crc, cut}) {
    auto decoded = decode_image(broken, ImageFormat::Png);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_FALSE(decoded.error().empty());
  }
}

TEST(PngCodec, SixteenBitSamplesFromAnotherEncoderComeOutInHostOrder) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{2, 1, 16, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  // The high and low byte of each sample differ, so a missing or doubled byte swap would change
  // the values.
  const std::uint16_t samples[] = {0x0102, 0x0304, 0x0506, 0xA0B0, 0xC0D0, 0xE0F0};
  std::string png = encoded_by_spng(ctx, samples, sizeof samples);
  Raster img = decode_or_fail(png, ImageFormat::Png);
  ASSERT_EQ(img.layout(), Layout::Rgb16);
  EXPECT_EQ(std::vector<std::uint16_t>(img.row16(0), img.row16(0) + 6),
            std::vector<std::uint16_t>(std::begin(samples), std::end(samples)));
}

// A round trip through our own encoder and decoder would pass even if both had the byte order
// wrong, so the stored bytes are inspected with libspng.
TEST(PngCodec, SixteenBitSamplesAreStoredBigEndianInTheFile) {
  Raster img = Raster::make(Layout::Grey16, 1, 1);
  img.row16(0)[0] = 0x1234;
  auto png = encode_png(img);
  ASSERT_TRUE(png.has_value());
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png->data(), png->size());
  unsigned char raw[2] = {0, 0};
  // The raw format hands out the samples as they are in the file, without converting them to host
  // order.
  ASSERT_EQ(spng_decode_image(ctx, raw, 2, SPNG_FMT_RAW, 0), 0);
  spng_ctx_free(ctx);
  EXPECT_EQ(raw[0], 0x12);
  EXPECT_EQ(raw[1], 0x34);
}

// The filter type byte of every row of a PNG we wrote (one IDAT or more).
std::vector<int> row_filters(const std::string& png, std::size_t row_bytes, std::uint32_t rows) {
  std::string idat;
  for (const std::string& chunk : chunks_of(png))
    if (chunk.compare(4, 4, "IDAT") == 0)
      idat += chunk.substr(8, chunk.size() - 12);
  // Each row in the decompressed stream is preceded by its filter byte, hence one extra byte per
  // row.
  std::vector<std::uint8_t> raw((row_bytes + 1) * rows);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  // Without a pointer for the actual size, libdeflate reports success only if the output fills the
  // buffer exactly, so this also checks the row size and count.
  auto result = libdeflate_zlib_decompress(inflater, idat.data(), idat.size(), raw.data(),
                                           raw.size(), nullptr);
  libdeflate_free_decompressor(inflater);
  EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
  std::vector<int> filters;
  // The filter byte comes first in each row, so row y's is at y * (row_bytes + 1).
  for (std::uint32_t y = 0; y < rows; ++y)
    filters.push_back(raw[y * (row_bytes + 1)]);
  return filters;
}

// The file's pixels as libspng reads them (16-bit samples in host order).
std::vector<std::uint8_t> spng_decoded(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  std::size_t size = 0;
  // The pixel buffer is sized from what libspng reads in the header, so a wrong size in the file
  // would show in the comparison as well.
  spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
  std::vector<std::uint8_t> pixels(size);
  int error = spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_PNG, 0);
  // The context is freed before the result is checked, so it is released on failure too.
  spng_ctx_free(ctx);
  EXPECT_EQ(error, 0) << spng_strerror(error);
  return pixels;
}

// Bands of rows, each shaped so that one filter predicts it best: small
// values in a checkerboard (none), a steep ramp along the row (sub), a
// pattern repeated one step brighter (up), the mean of left and a noisy row
// above (average), and noise that repeats down the left half beside a flat
// right half (Paeth).
Raster filter_bands(Layout layout) {
  constexpr std::uint32_t kWidth = 24, kBand = 4;
  Raster img = Raster::make(layout, kWidth, 5 * kBand);
  std::size_t per_row = std::size_t{kWidth} * channels(layout);
  // The seed is fixed, so the noise and with it the filter choice are the same on each run.
  std::uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>(seed >> 16 & 0xFF);
  };
  std::vector<int> pattern(per_row);
  for (int& v : pattern)
    v = noise();
  std::vector<int> above(per_row, 0), row(per_row);
  for (std::uint32_t y = 0; y < img.height(); ++y) {
    std::uint32_t band = y / kBand;
    for (std::size_t i = 0; i < per_row; ++i) {
      std::size_t x = i / channels(layout);
      // The left neighbour is the same channel of the previous pixel, not the previous sample, and
      // counts as 0 at the start of a row. PNG filters predict in the same way.
      int left = i >= static_cast<std::size_t>(channels(layout)) ? row[i - channels(layout)] : 0;
      switch (band) {
        case 0:
          row[i] = static_cast<int>((x + y) % 2) * 2;
          break;
        case 1:
          // Within a row each pixel is 9 above its left neighbour, so sub leaves a constant 9,
          // while the jump of 120 between odd and even rows spoils prediction from above.
          row[i] = static_cast<int>(x) * 9 + (y % 2) * 120;
          break;
        case 2:
          // Each row is one higher than the row above it, so up leaves 1 within the band, whereas
          // the pattern itself is noise along the row.
          row[i] = pattern[i] + static_cast<int>(y);
          break;
        case 3:
          // Odd rows are the mean of left and above plus 0 or 1, so average leaves almost nothing.
          // The even rows are fresh noise that gives the next row something to average.
          row[i] = y % 2 ? ((left + above[i]) >> 1) + (noise() & 1) : noise();
          break;
        default:
          // On the left the row above is the best guess and on the right the left neighbour is;
          // Paeth can switch between them within one row.
          row[i] = x < kWidth / 2 ? pattern[i] : static_cast<int>(y) * 40;
          break;
      }
      // Wrapped to a byte before it serves as the left or upper neighbour, since PNG filters
      // calculate modulo 256. Row 16 of the last band, for example, has 640, which becomes 128.
      row[i] &= 0xFF;
      // Wide samples repeat the byte in both halves, 0x12 becoming 0x1212, so the shape of each
      // band survives at 16 bits.
      if (bytes_per_sample(layout) == 1)
        img.row8(y)[i] = static_cast<std::uint8_t>(row[i]);
      else
        img.row16(y)[i] = static_cast<std::uint16_t>(row[i] << 8 | row[i]);
    }
    above = row;
  }
  return img;
}

TEST(PngCodec, EachRowTakesAFilterThatFitsAndEveryFilterDecodesExactly) {
  for (Layout layout : {Layout::Rgb8, Layout::Rgba8, Layout::Grey16, Layout::GreyAlpha8}) {
    Raster img = filter_bands(layout);
    auto png = encode_png(img);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_TRUE(same_pixels(img, decode_or_fail(*png, ImageFormat::Png))) << layout_name(layout);
    // A second, independent decoder rules out an error that our encoder and decoder share and that
    // would cancel out in the round trip.
    EXPECT_EQ(spng_decoded(*png), std::vector<std::uint8_t>(img.bytes().begin(), img.bytes().end()))
        << layout_name(layout) << ": libspng reads other pixels";
    std::vector<int> filters = row_filters(*png, img.stride(), img.height());
    // All five filter types, 0 to 4, have to occur in a single file, which shows that the choice
    // is made row by row. The order isn't checked.
    EXPECT_EQ(std::set<int>(filters.begin(), filters.end()), (std::set<int>{0, 1, 2, 3, 4}))
        << layout_name(layout) << ": " << ::testing::PrintToString(filters);
  }
}

TEST(PngCodec, OnePixelWideAndOneRowHighImagesRoundTrip) {
  // With one column no pixel has a left neighbour, with one row none has an upper one, and the 1 x
  // 1 image has neither; these are the edges of the filter arithmetic.
  for (auto [w, h] : {std::pair{1u, 9u}, std::pair{9u, 1u}, std::pair{1u, 1u}}) {
    for (Layout layout : {Layout::Rgba8, Layout::Rgb16}) {
      Raster img = patterned(layout, w, h);
      auto png = encode_png(img);
      ASSERT_TRUE(png.has_value()) << png.error();
      EXPECT_TRUE(same_pixels(img, decode_or_fail(*png, ImageFormat::Png)))
          << w << "x" << h << " " << layout_name(layout);
    }
  }
}

TEST(PngCodec, RefusesEmptyImagesAndFloatSamples) {
  EXPECT_FALSE(encode_png(Raster::make(Layout::Rgba8, 0, 5)).has_value());
  EXPECT_FALSE(encode_png(Raster::make(Layout::Rgb8, 5, 0)).has_value());
  auto f = encode_png(Raster::make(Layout::RgbF32, 2, 2));
  ASSERT_FALSE(f.has_value());
  // The message has to name the refused layout, so the user can see what couldn't be written.
  EXPECT_NE(f.error().find("RgbF32"), std::string::npos) << f.error();
}

// ---- BMP ---------------------------------------------------------------------

TEST(BmpCodec, RgbAndRgbaRoundTripWithRowPadding) {
  for (Layout layout : {Layout::Rgb8, Layout::Rgba8}) {
    Raster img = patterned(layout, 3, 4);  // 3 × 3 bytes per row needs padding
    if (layout == Layout::Rgba8)
      img.row8(0)[3] = 255;  // not every alpha zero
    auto bmp = encode_bmp(img);
    ASSERT_TRUE(bmp.has_value()) << bmp.error();
    EXPECT_EQ(bmp->substr(0, 2), "BM");
    Raster back = decode_or_fail(*bmp, ImageFormat::Bmp);
    EXPECT_TRUE(same_pixels(img, back))
        << layout_name(layout) << " came back as " << layout_name(back.layout());
  }
}

TEST(BmpCodec, GreyIsWrittenAsRgbAndWideLayoutsAreNarrowed) {
  Raster grey = patterned(Layout::Grey8, 2, 2);
  Raster back = decode_or_fail(*encode_bmp(grey), ImageFormat::Bmp);
  ASSERT_EQ(back.layout(), Layout::Rgb8);
  // Pixel (1, 1) should carry the grey value in its channels. Checking the first and the last also
  // catches a file in which only one of them was filled.
  EXPECT_EQ(px(back, 1, 1)[0], px(grey, 1, 1)[0]);
  EXPECT_EQ(px(back, 1, 1)[2], px(grey, 1, 1)[0]);

  Raster wide = Raster::make(Layout::Rgba16, 1, 1);
  // A multiple of 257 has the same high and low byte, 10 * 257 being 0x0A0A, so narrowing gives
  // exactly 10 whether it rounds, scales or takes the high byte.
  wide.row16(0)[0] = 10 * 257, wide.row16(0)[1] = 20 * 257, wide.row16(0)[2] = 30 * 257,
  wide.row16(0)[3] = 40 * 257;
  Raster narrowed = decode_or_fail(*encode_bmp(wide), ImageFormat::Bmp);
  ASSERT_EQ(narrowed.layout(), Layout::Rgba8);
  expect_rgba(narrowed, 0, 0, {10, 20, 30, 40});

  Raster grey_alpha = Raster::make(Layout::GreyAlpha16, 1, 1);
  grey_alpha.row16(0)[0] = 99 * 257, grey_alpha.row16(0)[1] = 7 * 257;
  // The grey value is spread over three colour channels, and the alpha of 7 survives next to it.
  expect_rgba(decode_or_fail(*encode_bmp(grey_alpha), ImageFormat::Bmp), 0, 0, {99, 99, 99, 7});
}

// ---- TIFF --------------------------------------------------------------------

TEST(TiffCodec, ReadsEightSixteenBitAndFloatSamplesAsTheyAre) {
  TempDir dir;
  struct Case {
    Layout layout;
    TiffTiles tiles;
  };
  // Strips and tiles are both covered with integer and with float samples, and with layouts with
  // and without alpha.
  for (Case c : {Case{Layout::Grey8, TiffTiles::No}, Case{Layout::GreyAlpha8, TiffTiles::No},
                 Case{Layout::Rgb16, TiffTiles::No}, Case{Layout::Grey16, TiffTiles::No},
                 Case{Layout::Rgba16, TiffTiles::Yes}, Case{Layout::Rgba8, TiffTiles::Yes},
                 Case{Layout::RgbF32, TiffTiles::No}, Case{Layout::RgbaF32, TiffTiles::Yes}}) {
    Raster img = patterned(c.layout, 19, 18);  // tiles of 16 are cut at both edges
    // The extension matters here, because decode_image_file chooses the decoder by it.
    auto path = dir / (std::string(layout_name(c.layout)) + ".tif");
    write_tiff(path, img, 1, c.tiles);
    auto back = decode_image_file(path);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_TRUE(same_pixels(img, *back))
        << layout_name(c.layout) << " came back as " << layout_name(back->layout());
  }
}

TEST(TiffCodec, FloatGreyIsWidenedToRgb) {
  TempDir dir;
#ifdef _WIN32
  TIFF* t = TIFFOpenW((dir / "g.tif").c_str(), "w");
#else
  TIFF* t = TIFFOpen((dir / "g.tif").c_str(), "w");
#endif
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  // Without this field the 32 bits would be read as unsigned integers, which is TIFF's default.
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  float row[2] = {0.25f, 0.75f};
  TIFFWriteScanline(t, row, 0, 0);
  TIFFClose(t);
  auto back = decode_image_file(dir / "g.tif");
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->layout(), Layout::RgbF32);
  const float* p = back->rowf(0);
  // Each grey sample appears three times, unchanged: two samples become six floats.
  EXPECT_EQ((std::vector<float>(p, p + 6)),
            (std::vector<float>{0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f}));
}

TEST(TiffCodec, OrientationTagIsApplied) {
  TempDir dir;
  Raster img = patterned(Layout::Rgb16, 3, 2);
  write_tiff(dir / "o.tiff", img, 6);
  auto back = decode_image_file(dir / "o.tiff");
  ASSERT_TRUE(back.has_value()) << back.error();
  // The expected picture comes from apply_orientation itself, so this checks that the tag is read
  // and passed on, not that the turning is right. The 3 x 2 image has to come back as 2 x 3.
  EXPECT_TRUE(same_pixels(apply_orientation(img, 6), *back));
}

// ---- JPEG --------------------------------------------------------------------

// A 16 × 8 RGB picture: the left half black, the right half white.
std::vector<std::uint8_t> half_and_half() {
  // The edge at x = 8 falls between two 8 x 8 JPEG blocks, so each block has a single colour and
  // compression hardly blurs the halves.
  std::vector<std::uint8_t> s(16 * 8 * 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 3; ++c)
        s[(y * 16 + x) * 3 + c] = x < 8 ? 0 : 255;
  return s;
}

TEST(JpegCodec, ExifOrientationIsAppliedAtDecode) {
  struct Case {
    int orientation;
    bool big_endian;
    std::uint32_t w, h;
    // whether the top-left and bottom-right corners come out dark
    bool top_left_dark, bottom_right_dark;
  };
  // Orientation 3 is a half turn and keeps 16 x 8, while 6 and 8 are quarter turns and swap the
  // sides. With 6 the dark left half ends up on top, with 8 at the bottom. Orientation 6 is tried
  // in both byte orders.
  for (Case c : {Case{1, false, 16, 8, true, false}, Case{3, true, 16, 8, false, true},
                 Case{6, true, 8, 16, true, false}, Case{6, false, 8, 16, true, false},
                 Case{8, false, 8, 16, false, true}}) {
    std::string jpeg =
        write_jpeg(16, 8, JCS_RGB, 3, half_and_half(),
                   exif_orientation_block(static_cast<std::uint16_t>(c.orientation), c.big_endian));
    Raster img = decode_or_fail(jpeg, ImageFormat::Jpeg);
    ASSERT_EQ(img.layout(), Layout::Rgb8);
    EXPECT_EQ(img.width(), c.w) << c.orientation;
    EXPECT_EQ(img.height(), c.h) << c.orientation;
    // JPEG is lossy, so the test asks for the darker or lighter half of the range instead of exact
    // values.
    EXPECT_EQ(px(img, 0, 0)[0] < 128, c.top_left_dark) << c.orientation;
    EXPECT_EQ(px(img, c.w - 1, c.h - 1)[0] < 128, c.bottom_right_dark) << c.orientation;
  }
}

TEST(JpegCodec, ReducedDecodeScalesWhileDecodingAndKeepsTheFullUprightSize) {
  // 64 × 32 pixels, dark on the left half. The reduction is the largest of
  // 1/8, 1/4, 1/2 that keeps the longer side at least min_side long.
  std::vector<std::uint8_t> samples(64 * 32 * 3);
  // i / 3 is the pixel's index and its remainder by 64 the column, so columns 0 to 31 are black.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = (i / 3) % 64 < 32 ? 0 : 255;
  struct Case {
    int orientation;
    std::uint32_t min_side;
    std::uint32_t w, h;            // of the decoded picture
    std::uint32_t full_w, full_h;  // the image's own upright size
  };
  // An exact fit counts: 8 is met by 1/8 of 64, but 9 needs 1/4, which gives 16 x 8. 33 is more
  // than the 32 of one half, so the image is decoded in full, as it is for 0.
  for (Case c :
       {Case{1, 0, 64, 32, 64, 32}, Case{1, 8, 8, 4, 64, 32}, Case{1, 9, 16, 8, 64, 32},
        Case{1, 16, 16, 8, 64, 32}, Case{1, 17, 32, 16, 64, 32}, Case{1, 33, 64, 32, 64, 32},
        Case{1, 1000, 64, 32, 64, 32}, Case{6, 16, 8, 16, 32, 64}}) {
    std::string jpeg =
        write_jpeg(64, 32, JCS_RGB, 3, samples,
                   c.orientation == 1
                       ? ""
                       : exif_orientation_block(static_cast<std::uint16_t>(c.orientation), false));
    auto decoded = decode_jpeg_reduced(jpeg, c.min_side);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->image.width(), c.w) << c.min_side;
    EXPECT_EQ(decoded->image.height(), c.h) << c.min_side;
    // The size reported next to the picture remains the full one, however small the decoded
    // picture is.
    EXPECT_EQ(decoded->width, c.full_w) << c.min_side;
    EXPECT_EQ(decoded->height, c.full_h) << c.min_side;
    // The picture is the same picture, only smaller: dark where it was dark.
    EXPECT_LT(px(decoded->image, 0, 0)[0], 64) << c.min_side;
    // A quarter turn puts the dark half along the whole top edge, so the bright right corner can
    // be expected only from the unturned image.
    if (c.orientation == 1) {
      EXPECT_GT(px(decoded->image, c.w - 1, 0)[0], 192) << c.min_side;
    }
  }
  EXPECT_FALSE(decode_jpeg_reduced("not a jpeg", 16));
}

TEST(JpegCodec, ReducedDecodeCoversAnUprightSizeAskedForTheFullOne) {
  // One flat grey is enough because this test looks at sizes, not at content.
  std::vector<std::uint8_t> samples(64 * 32 * 3, 128);
  struct Case {
    int orientation;
    AtLeast need;
    std::uint32_t w, h;  // of the decoded picture
  };
  const Case cases[] = {
      {1, {.width = 8, .height = 4}, 8, 4},     // 1/8 covers it exactly
      {1, {.width = 9, .height = 4}, 16, 8},    // one pixel more: 1/4
      {1, {.width = 8, .height = 5}, 16, 8},    // either side counts
      {1, {.width = 33, .height = 1}, 64, 32},  // more than half: in full
      {1, {}, 64, 32},                          // nothing asked: in full
      // Turned a quarter: the cover is told, and asks, the upright size.
      {6, {.width = 4, .height = 8}, 4, 8},
      {6, {.width = 8, .height = 8}, 8, 16},
  };
  for (const Case& c : cases) {
    std::string jpeg =
        write_jpeg(64, 32, JCS_RGB, 3, samples,
                   c.orientation == 1
                       ? ""
                       : exif_orientation_block(static_cast<std::uint16_t>(c.orientation), false));
    // Starting from zero makes a callback that was not called show up in the checks below.
    std::uint32_t told_w = 0, told_h = 0;
    auto decoded = decode_jpeg_reduced(jpeg, [&](std::uint32_t w, std::uint32_t h) {
      told_w = w;
      told_h = h;
      return c.need;
    });
    ASSERT_TRUE(decoded) << decoded.error();
    // The callback gets the size after turning: for orientation 6 the stored 64 x 32 is announced
    // as 32 x 64, and its answer is measured against that.
    EXPECT_EQ(told_w, c.orientation == 1 ? 64u : 32u);
    EXPECT_EQ(told_h, c.orientation == 1 ? 32u : 64u);
    EXPECT_EQ(decoded->image.width(), c.w) << c.need.width << "x" << c.need.height;
    EXPECT_EQ(decoded->image.height(), c.h) << c.need.width << "x" << c.need.height;
  }
}

TEST(JpegCodec, GreyStaysGreyAndCmykBecomesRgb) {
  std::vector<std::uint8_t> grey(8 * 8, 90);
  Raster g = decode_or_fail(write_jpeg(8, 8, JCS_GRAYSCALE, 1, grey), ImageFormat::Jpeg);
  EXPECT_EQ(g.layout(), Layout::Grey8);
  EXPECT_NEAR(px(g, 3, 3)[0], 90, 2);

  // libjpeg writes an Adobe marker with CMYK, whose inks are stored
  // inverted: 255 is no ink. No cyan, full magenta and yellow, no black: red.
  std::vector<std::uint8_t> cmyk;
  for (int i = 0; i < 64; ++i)
    cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  Raster rgb = decode_or_fail(write_jpeg(8, 8, JCS_CMYK, 4, cmyk), ImageFormat::Jpeg);
  ASSERT_EQ(rgb.layout(), Layout::Rgb8);
  // A decoder that ignored the inversion would read much cyan and black here and return a dark
  // colour instead of red.
  EXPECT_NEAR(px(rgb, 4, 4)[0], 255, 3);
  EXPECT_NEAR(px(rgb, 4, 4)[1], 0, 3);
  EXPECT_NEAR(px(rgb, 4, 4)[2], 0, 3);
}

TEST(JpegCodec, EncodesWithAlphaDroppedAndColoursKept) {
  Raster img = Raster::make(Layout::Rgba8, 16, 16);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      std::uint8_t* p = img.row8(y) + x * 4;
      // Zero alpha over a real colour shows that the channel is simply dropped. Blending with a
      // background would replace 200, 40, 90 with the background's colour.
      p[0] = 200, p[1] = 40, p[2] = 90, p[3] = 0;  // fully transparent
    }
  auto jpeg = encode_jpeg(img, 90);
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  Raster back = decode_or_fail(*jpeg, ImageFormat::Jpeg);
  ASSERT_EQ(back.layout(), Layout::Rgb8);
  EXPECT_NEAR(px(back, 8, 8)[0], 200, 3);
  EXPECT_NEAR(px(back, 8, 8)[1], 40, 3);
  EXPECT_NEAR(px(back, 8, 8)[2], 90, 3);

  Raster grey =
      decode_or_fail(*encode_jpeg(patterned(Layout::GreyAlpha16, 8, 8), 75), ImageFormat::Jpeg);
  // Two reductions happen at once, from 16 bits to 8 and from grey with alpha to plain grey; the
  // result must not be widened to RGB.
  EXPECT_EQ(grey.layout(), Layout::Grey8);
}

TEST(JpegCodec, QualityIsClampedIntoOneToHundred) {
  Raster img = patterned(Layout::Rgb8, 32, 32);
  auto q1 = encode_jpeg(img, 1), q0 = encode_jpeg(img, 0), qneg = encode_jpeg(img, -5);
  auto q100 = encode_jpeg(img, 100), q1000 = encode_jpeg(img, 1000);
  ASSERT_TRUE(q1 && q0 && qneg && q100 && q1000);
  // Equal bytes, not just equal sizes, show that out-of-range values end up at exactly the nearest
  // limit.
  EXPECT_EQ(*q0, *q1);
  EXPECT_EQ(*qneg, *q1);
  EXPECT_EQ(*q1000, *q100);
  // Guards the checks above: if the quality were ignored altogether, they would all pass as well.
  EXPECT_LT(q1->size(), q100->size());
}

TEST(JpegCodec, RefusesEmptyImages) {
  // Each side is set to zero on its own, so a check of just one dimension would not be enough.
  EXPECT_FALSE(encode_jpeg(Raster::make(Layout::Rgb8, 0, 4), 75).has_value());
  EXPECT_FALSE(encode_jpeg(Raster::make(Layout::Rgb8, 4, 0), 75).has_value());
}

// ---- GIF ---------------------------------------------------------------------

TEST(GifCodec, FirstFrameIsPaintedOnTheScreenWithItsTransparency) {
  // A 2 x 2 frame placed at (1, 1) with the colours red, green, index 0 and blue. Index 0 is
  // declared transparent, so it must not come out as the table's black.
  GifFrame first{1, 1, 2, 2, {1, 2, 0, 3}, 0};
  // The second frame covers the whole screen in red; if it were painted too, the corner checked at
  // the end would no longer be empty.
  GifFrame second{0, 0, 4, 3, std::vector<GifByteType>(12, 1)};
  Raster img = decode_or_fail(write_gif(4, 3, {first, second}), ImageFormat::Gif);
  ASSERT_EQ(img.layout(), Layout::Rgba8);
  ASSERT_EQ(img.width(), 4u);
  ASSERT_EQ(img.height(), 3u);
  expect_rgba(img, 1, 1, {255, 0, 0, 255});
  expect_rgba(img, 2, 1, {0, 255, 0, 255});
  expect_rgba(img, 1, 2, {0, 0, 0, 0});  // the transparent index
  expect_rgba(img, 2, 2, {0, 0, 255, 255});
  expect_rgba(img, 0, 0, {0, 0, 0, 0});  // outside the frame
}

TEST(GifCodec, InterlacedRowsLandInPictureOrder) {
  GifFrame frame{0, 0, 1, 10, {}, NO_TRANSPARENT_COLOR, true};
  // Row y has colour y % 4, so neighbouring rows differ and a row in the wrong place is noticed.
  // Kept in file order, row 8 would land at y = 1 and show black instead of red.
  for (int y = 0; y < 10; ++y)
    frame.indices.push_back(static_cast<GifByteType>(y % 4));
  Raster img = decode_or_fail(write_gif(1, 10, {frame}), ImageFormat::Gif);
  const int expected_red[] = {0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  for (std::uint32_t y = 0; y < 10; ++y)
    EXPECT_EQ(px(img, 0, y)[0], expected_red[y]) << y;
  EXPECT_EQ(px(img, 0, 3)[2], 255);  // index 3 is blue
}

// ---- ICO ---------------------------------------------------------------------

TEST(IcoCodec, LargestEntryWinsAndAPngPayloadIsDecodedAsPng) {
  Raster big = patterned(Layout::Rgba8, 4, 4);
  std::vector<std::uint8_t> small_pixels(2 * 2 * 4, 9);
  // The small entry comes first, so a decoder that took the first one would fail. The two also use
  // different payload kinds, which shows that the kind is recognised per entry.
  std::string ico =
      write_ico({{2, 2, 24, write_dib(2, 2, 24, small_pixels, std::vector<bool>(4, false))},
                 {4, 4, 32, *encode_png(big)}});
  Raster img = decode_or_fail(ico, ImageFormat::Ico);
  EXPECT_TRUE(same_pixels(big, img));
}

TEST(IcoCodec, DibPayloadsUseTheirAlphaAndTheAndMask) {
  // 3 × 2 pixels, top row first.
  std::vector<std::uint8_t> rgba = {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,  255, 255,
                                    10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  255};
  // Given top row first like the pixels, so the masked ones are (2, 0) and (1, 1). Both have alpha
  // 255, and so can turn transparent only through the mask.
  std::vector<bool> masked = {false, false, true, false, true, false};
  for (int bpp : {32, 24}) {
    // The 1 x 1 entry in front makes the decoder follow the offset to the second payload instead
    // of reading the first.
    std::string ico = write_ico({{1, 1, bpp, write_dib(1, 1, bpp, {1, 2, 3, 255}, {false})},
                                 {3, 2, bpp, write_dib(3, 2, bpp, rgba, masked)}});
    Raster img = decode_or_fail(ico, ImageFormat::Ico);
    ASSERT_EQ(img.width(), 3u);
    ASSERT_EQ(img.height(), 2u);
    expect_rgba(img, 0, 0, {255, 0, 0, 255});
    // At 32 bits the pixel's own alpha of 128 is kept; at 24 bits there is none to store, so an
    // unmasked pixel is opaque.
    expect_rgba(img, 1, 0, {0, 255, 0, bpp == 32 ? 128 : 255});
    expect_rgba(img, 2, 0, {0, 0, 255, 0});  // masked
    expect_rgba(img, 0, 1, {10, 20, 30, 255});
    expect_rgba(img, 1, 1, {40, 50, 60, 0});  // masked
    expect_rgba(img, 2, 1, {70, 80, 90, 255});
  }
}

// ---- Choosing the decoder and failing -------------------------------------------------

TEST(ImageDecoding, ExtensionChoosesTheDecoderWithoutRegardToCase) {
  TempDir dir;
  std::string png = *encode_png(patterned(Layout::Rgb8, 2, 2));
  std::string jpeg = *encode_jpeg(patterned(Layout::Rgb8, 2, 2), 90);
  std::string bmp = *encode_bmp(patterned(Layout::Rgb8, 2, 2));
  // The same bytes appear under several names in mixed case. The last name shows that the part
  // after the final dot decides, however many dots precede it.
  for (auto [name, bytes] : {std::pair{"a.PNG", png},
                             {"b.ApNg", png},
                             {"c.JPG", jpeg},
                             {"d.jfif", jpeg},
                             {"e.Jpeg", jpeg},
                             {"f.BMP", bmp},
                             {"archive.tar.png", png}}) {
    write_text(dir / name, bytes);
    auto img = decode_image_file(dir / name);
    EXPECT_TRUE(img.has_value()) << name << ": " << (img ? "" : img.error());
  }
}

TEST(ImageDecoding, FailuresCarryTheDecodersOrTheSystemsText) {
  TempDir dir;
  std::string png = *encode_png(patterned(Layout::Rgb8, 2, 2));
  std::string jpeg = *encode_jpeg(patterned(Layout::Rgb8, 16, 16), 90);
  // The SOF0 marker's height and width fields, patched to 30000 × 30000.
  std::string huge_jpeg = jpeg;
  std::size_t sof = huge_jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // The size follows the two marker bytes, a two-byte length and one byte of precision, hence
  // offset 5. It is big-endian with the height first, and 0x7530 is 30000.
  huge_jpeg.replace(sof + 5, 4, "\x75\x30\x75\x30");
  std::string huge_bmp = *encode_bmp(patterned(Layout::Rgb8, 2, 2));
  // BMP keeps width and height as little-endian 32-bit numbers from byte 18. The explicit length
  // is needed because the text contains zero bytes.
  huge_bmp.replace(18, 8, std::string("\x30\x75\x00\x00\x30\x75\x00\x00", 8));
  struct Case {
    const char* name;
    std::string content;
    const char* expected_part;
  };
  // The oversized files have little data behind a huge size in the header, and the refusal has to
  // mention the limit. A PNG named .bmp fails in the BMP decoder, since the extension decides and
  // not the content.
  const Case cases[] = {
      {"noext", png, "no extension"},
      {".png", png, "no extension"},
      {"a.jxl", png, "\"jxl\""},
      {"text.png", "not an image", ""},
      {"png-named.bmp", png, "\"BM\""},
      {"garbage.jpg", "xx", "Not a JPEG file"},
      {"huge.png", with_png_size(png, 40000, 40000), "limit"},
      {"huge.jpg", huge_jpeg, "limit"},
      {"huge.bmp", huge_bmp, "limit"},
      {"garbage.tif", "II*\0garbage", ""},
      {"garbage.gif", "GIF89a", ""},
      {"garbage.ico", std::string("\0\0\1\0\1\0", 6), "truncated"},
  };
  for (const Case& c : cases) {
    write_text(dir / c.name, c.content);
    auto img = decode_image_file(dir / c.name);
    ASSERT_FALSE(img.has_value()) << c.name;
    EXPECT_FALSE(img.error().empty()) << c.name;
    // An empty expected part is found in any text, so for those cases the check before it, that
    // there is a message at all, is the one that counts.
    EXPECT_NE(img.error().find(c.expected_part), std::string::npos)
        << c.name << ": " << img.error();
  }
  auto missing = decode_image_file(dir / "gone.png");
  ASSERT_FALSE(missing.has_value());
  // The wording for a missing file comes from the system and differs between platforms, so the
  // expected text is fetched from a helper.
  EXPECT_EQ(missing.error(), parvex_test::missing_file_text());
}

}  // namespace
}  // namespace parvex_lib::image
