// Decoders on hostile input: files the fuzz targets found (tests/data/fuzz)
// and the checks they led to. A few bytes must never cost hundreds of
// megabytes, and a broken file must fail with a message and leak nothing
// (the debug build's LeakSanitizer fails the run on a leak).

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "image/codec.hpp"
#include "support/temp_dir.hpp"
#include "unit/image/codec_fixtures.hpp"

namespace parvex_lib::image {
namespace {

using namespace codec_testing;
namespace fs = std::filesystem;

std::string fuzz_fixture(const char* name) {
  return parvex_test::read_text(fs::path(PARVEX_TEST_DATA_DIR) / "fuzz" / name);
}

TEST(HostileInput, FoundFilesFailWithAMessage) {
  struct Case {
    const char* file;
    ImageFormat format;
    const char* expected_part;
  };
  const Case cases[] = {
      // A 41-byte BMP whose header asks for 2147 × 63240 pixels.
      {"bmp-rows-cut-short.bmp", ImageFormat::Bmp, "cut short"},
      // A logical screen of 2048 × 59881 and no image in it.
      {"gif-screen-without-image.gif", ImageFormat::Gif, ""},
      // An AVIF whose item location takes the whole file as the AV1 stream.
      {"avif-broken-av1.avif", ImageFormat::Avif, ""},
      // A HEIC whose header says 64 × 48 and whose HEVC stream 2112 × 16432.
      {"heic-stream-larger-than-header.heic", ImageFormat::Heif, "more than the 64 × 48"},
      // A one-tile grid whose description starts 7 bytes into the 8 of its
      // data box: libheif read the box after it too, a canvas of 14441 × 27759.
      {"heic-grid-described-past-its-data-box.heic", ImageFormat::Heif,
       "described outside its data box"},
      // An animation of one 7 × 7 frame on a canvas of 16776968 × 8, whose
      // decoder would hold three canvases of 512 MiB.
      {"webp-animation-canvas-at-the-limit.webp", ImageFormat::Webp, "limit"},
      // 311 bytes of an uncompressed 63231 × 1800 TIFF, whose strips libtiff
      // made out of nothing for 4 s.
      {"tiff-strips-cut-short.tiff", ImageFormat::Tiff, "cut short"},
      // 390 bytes for 12289 × 10784 pixels, turned: the scan ends at once.
      {"jpeg-huge-with-no-scan-data.jpg", ImageFormat::Jpeg, "premature end"},
      // 301 bytes for 2804 × 32776 CMYK pixels: a table (DHT) inside the
      // scan's first row of blocks, all the rest made of nothing (7 s).
      {"jpeg-table-inside-its-scan.jpg", ImageFormat::Jpeg, "premature end"},
      // A BMP of 3735588 × 0 pixels: an empty raster, which a resize to a
      // height of 3 made 3735588 × 3 and the PNG encoder spent 7 s on.
      {"bmp-3735588-by-0-pixels.bmp", ImageFormat::Bmp, "has no pixels: it is 3735588 × 0"},
  };
  for (const Case& c : cases) {
    auto img = decode_image(fuzz_fixture(c.file), c.format);
    ASSERT_FALSE(img.has_value()) << c.file;
    EXPECT_FALSE(img.error().empty()) << c.file;
    EXPECT_NE(img.error().find(c.expected_part), std::string::npos)
        << c.file << ": " << img.error();
  }
}

#ifndef _WIN32
// The process's peak resident size, in MiB.
long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Decoding `bytes` fails, and takes less than 64 MiB of memory to do so,
// measured in a child process of its own (getrusage is not on Windows).
template <typename Decode>
void fails_in_little_memory(const std::string& what, Decode decode) {
  EXPECT_EXIT(
      {
        long before = peak_rss_mib();
        bool failed = !decode();
        std::exit(failed && peak_rss_mib() - before < 64 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "")
      << what;
}

// In a child process of its own, so that the peak it measures is this
// decode's (getrusage is not on Windows).
TEST(HostileInput, GifWithoutAnImageAllocatesNoScreen) {
  const std::string gif = fuzz_fixture("gif-screen-without-image.gif");
  EXPECT_EXIT(
      {
        long before = peak_rss_mib();
        bool failed = !decode_gif(gif).has_value();
        std::exit(failed && peak_rss_mib() - before < 64 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// HEIC files that asked gigabytes before libheif decoded a pixel: grids
// whose description libheif read from the boxes after it, canvases of
// 14441 × 27759 (the image) and 24681 × 27759 (its thumbnail); and a grid of
// 64 × 48 whose one tile's stream says 30000 × 30000 (pattern10.heic with
// the picture size of its sequence parameter set rewritten), which libde265
// allocated (7.9 GB) before libheif cut the 64 × 48 out of it.
TEST(HostileInput, HostileHeifFilesAllocateNothing) {
  const std::string image = fuzz_fixture("heic-grid-described-past-its-data-box.heic");
  const std::string thumbnail =
      fuzz_fixture("heic-thumbnail-grid-described-past-its-data-box.heic");
  const std::string tile = fuzz_fixture("heic-tile-stream-of-30000-by-30000.heic");
  fails_in_little_memory("the image", [&] { return decode_heif(image).has_value(); });
  fails_in_little_memory("the thumbnail",
                         [&] { return decode_heif_thumbnail(thumbnail, 4).has_value(); });
  fails_in_little_memory("the tile", [&] { return decode_heif(tile).has_value(); });
}
#endif

// A file of several scans is held whole as its coefficients, however much
// the output is reduced: 8.6 GB for this one of 400 bytes (found by fuzzing
// decode_jpeg). A small progressive photo still decodes.
TEST(HostileInput, JpegOfSeveralScansIsHeldToTheDecodingLimitAtAnyReduction) {
  const std::string huge = fuzz_fixture("jpeg-scans-of-8GB-of-coefficients.jpg");
#ifndef _WIN32
  fails_in_little_memory("reduced", [&] { return decode_jpeg_reduced(huge, 64).has_value(); });
#endif
  auto img = decode_jpeg_reduced(huge, 64);
  ASSERT_FALSE(img.has_value());
  EXPECT_NE(img.error().find("44552 × 64519 pixels in several scans needs more than the decoding "
                             "limit"),
            std::string::npos)
      << img.error();

  const Raster pattern = patterned(Layout::Rgb8, 64, 48);
  const std::vector<std::uint8_t> samples(pattern.bytes().begin(), pattern.bytes().end());
  const std::string progressive =
      codec_testing::write_jpeg(64, 48, JCS_RGB, 3, samples, "", 95, "", true);
  auto decoded = decode_jpeg(progressive);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width(), 64u);
  EXPECT_EQ(decoded->height(), 48u);
}

// Thumbnails of files the fuzz targets found: none, and no crash.
TEST(HostileInput, FoundHeifThumbnailsAreNone) {
  const char* const files[] = {
      // A grid described past its data box, as in the image above.
      "heic-thumbnail-grid-described-past-its-data-box.heic",
      // The thumbnail an identity item of item 64515, which is not there:
      // libheif stopped the process on an assertion.
      "heic-thumbnail-identity-of-no-image.heic",
  };
  for (const char* file : files)
    EXPECT_FALSE(decode_heif_thumbnail(fuzz_fixture(file), 4).has_value()) << file;
}

// `file` with `bytes` written over it, `offset` bytes after the first
// occurrence of `box` (a box type).
std::string patched(std::string file, std::string_view box, std::size_t offset,
                    std::string_view bytes) {
  std::size_t at = file.find(box);
  EXPECT_NE(at, std::string::npos) << box;
  return at == std::string::npos ? file
                                 : file.replace(at + box.size() + offset, bytes.size(), bytes);
}

std::string big_endian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The 32-bit field of `file` at `at` made `by` larger.
void grow_field(std::string& file, std::size_t at, std::uint32_t by) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<std::uint8_t>(file[at + i]);
  file.replace(at, 4, big_endian32(value + by));
}

// The HEIC `one_tile` (one 64 × 64 tile in a grid of 64 × 48) made a grid of
// 2 × 2 of that tile, 128 × 96, as phones store their photos.
std::string four_tile_grid(std::string one_tile) {
  std::string grid = patched(one_tile, "idat", 0, std::string("\0\0\1\1\0\x80\0\x60", 8));
  std::size_t grid_size = grid.find("ispe", grid.find("ispe") + 4);  // the grid's ispe
  grid.replace(grid_size + 8, 8, big_endian32(128) + big_endian32(96));
  // The grid's reference to its tile becomes four references, 6 bytes more.
  std::size_t tiles = grid.find("dimg") - 4;
  grid.replace(tiles, 14, big_endian32(20) + "dimg" + std::string("\0\2\0\4\0\1\0\1\0\1\0\1", 12));
  grow_field(grid, grid.find("iref") - 4, 6);
  grow_field(grid, grid.find("meta") - 4, 6);
  grow_field(grid, grid.find("iloc") + 4 + 14, 6);  // the tile's base offset
  return grid;
}

// A HEIC of one 64 × 64 tile in a grid of 64 × 48 (its data box holds the
// grid's 8-byte description) with the grid's description or parts changed.
TEST(HostileInput, HeifGridCanvasIsCheckedBeforeDecoding) {
  const std::string made =
      parvex_test::read_text(fs::path(PARVEX_TEST_DATA_DIR) / "formats" / "pattern10.heic");
  // The grid made an identity item (an image standing for another).
  std::string identity = made;
  identity.replace(identity.find("grid"), 4, "iden");
  // In the iloc box the grid is the second item, 28 bytes in, and its base
  // offset 6 bytes further.
  struct Case {
    const char* what;
    std::string bytes;
    const char* expected_part;  // nullptr: decodes to width × height
    std::uint32_t width = 64;
    std::uint32_t height = 48;
  };
  const Case cases[] = {
      {"as made", made, nullptr},
      {"four tiles", four_tile_grid(made), nullptr, 128, 96},
      {"a grid wider than the header", patched(made, "idat", 4, std::string("\x40\0", 2)),
       "grid is 16384 × 48 pixels, more than the 64 × 48 its header says"},
      {"a grid taller than the header", patched(made, "idat", 6, std::string("\x30\0", 2)),
       "grid is 64 × 12288 pixels, more than the 64 × 48"},
      // libheif stopped the process on an assertion of its own.
      {"an identity item of an item that is not there",
       patched(identity, "dimg", 4, std::string("\0\x09", 2)),
       "made of item 9, which is not an image"},
      {"a grid whose tile is itself", patched(made, "dimg", 4, std::string("\0\x02", 2)),
       "made of itself"},
      {"a tile whose stream says 30000 × 30000",
       fuzz_fixture("heic-tile-stream-of-30000-by-30000.heic"),
       "HEVC stream's image of 30000 × 30000 pixels needs more than the decoding limit"},
      {"the description one byte into its data box",
       patched(made, "iloc", 34, std::string("\0\0\0\1", 4)), "described outside its data box"},
  };
  for (const Case& c : cases) {
    auto img = decode_heif(c.bytes);
    if (c.expected_part == nullptr) {
      ASSERT_TRUE(img.has_value()) << c.what << ": " << img.error();
      EXPECT_EQ(img->width(), c.width) << c.what;
      EXPECT_EQ(img->height(), c.height) << c.what;
      continue;
    }
    ASSERT_FALSE(img.has_value()) << c.what;
    EXPECT_NE(img.error().find(c.expected_part), std::string::npos)
        << c.what << ": " << img.error();
  }
}

// Copies of pattern.avif (a 64 × 48 still picture) whose AV1 sequence header
// says another largest frame. One of 16384 × 16384, in the image's data or
// in its av1C box (when the data has none), had libaom allocate 3.5 GB
// (dav1d 0.8 GB) before the decode failed. The full headers carry timing
// info, a decoder model and two operating points before the size (dav1d
// allocated 0.8 GB for the one of 16384 × 16384 too).
TEST(HostileInput, AvifSequenceHeaderIsCheckedBeforeDecoding) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* expected_part;  // nullptr: decodes to 64 × 48
  };
  const Case cases[] = {
      {"as made",
       parvex_test::read_text(fs::path(PARVEX_TEST_DATA_DIR) / "formats" / "pattern.avif"),
       nullptr},
      {"its data says 16384 × 16384", fuzz_fixture("avif-sequence-header-of-16384-by-16384.avif"),
       "AV1 stream's image of 16384 × 16384 pixels needs more than the decoding limit"},
      {"its av1C box says 16384 × 16384", fuzz_fixture("avif-configuration-of-16384-by-16384.avif"),
       "AV1 stream's image of 16384 × 16384 pixels"},
      {"a full header says 16384 × 16384",
       fuzz_fixture("avif-full-sequence-header-of-16384-by-16384.avif"),
       "AV1 stream's image of 16384 × 16384 pixels"},
  };
  for (const Case& c : cases) {
    auto img = decode_heif(c.bytes);
    if (c.expected_part == nullptr) {
      ASSERT_TRUE(img.has_value()) << c.what << ": " << img.error();
      EXPECT_EQ(img->width(), 64u) << c.what;
      EXPECT_EQ(img->height(), 48u) << c.what;
      continue;
    }
    ASSERT_FALSE(img.has_value()) << c.what;
    EXPECT_NE(img.error().find(c.expected_part), std::string::npos)
        << c.what << ": " << img.error();
  }
  // Its frame is coded for a reduced header, so the decoder fails it; what
  // matters is that 64 × 48 was read from the full header, not the limit.
  auto full = decode_heif(fuzz_fixture("avif-full-sequence-header-of-64-by-48.avif"));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().find("decoding limit"), std::string::npos) << full.error();
#ifndef _WIN32
  for (const char* file : {"avif-sequence-header-of-16384-by-16384.avif",
                           "avif-configuration-of-16384-by-16384.avif"}) {
    const std::string avif = fuzz_fixture(file);
    fails_in_little_memory(file, [&] { return decode_heif(avif).has_value(); });
  }
#endif
}

TEST(HostileInput, BmpMustHoldEveryRowItsHeaderPromises) {
  const std::string whole = *encode_bmp(patterned(Layout::Rgb8, 5, 3));  // rows of 16 bytes
  struct Case {
    const char* what;
    std::string bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"whole", whole, true},
      {"one byte of padding short", whole.substr(0, whole.size() - 1), false},
      {"the last row missing", whole.substr(0, whole.size() - 16), false},
      {"the header alone", whole.substr(0, 54), false},
  };
  for (const Case& c : cases) {
    auto img = decode_bmp(c.bytes);
    EXPECT_EQ(img.has_value(), c.decodes) << c.what;
    if (!c.decodes && !img) {
      EXPECT_NE(img.error().find("cut short"), std::string::npos) << c.what << ": " << img.error();
    }
  }
}

// A stretch of damaged data ends at the next restart marker, and the
// decoder goes on from there: the photo decodes, whatever the damage.
TEST(HostileInput, JpegWhoseDamageEndsAtARestartMarkerStillDecodes) {
  const Raster pattern = patterned(Layout::Rgb8, 64, 64);
  const std::vector<std::uint8_t> samples(pattern.bytes().begin(), pattern.bytes().end());
  std::string jpeg = codec_testing::write_jpeg(64, 64, JCS_RGB, 3, samples, "", 95, "", false, 1);
  const std::string rst1("\xFF\xD1", 2);
  const std::size_t at = jpeg.find(rst1);
  ASSERT_NE(at, std::string::npos);
  // The second row of blocks cut to 4 bytes of its data: the decoder meets
  // the marker while it still needs bits.
  const std::size_t rst0 = jpeg.rfind(std::string("\xFF\xD0", 2), at);
  ASSERT_NE(rst0, std::string::npos);
  ASSERT_GT(at - rst0, 8u);
  jpeg.erase(rst0 + 6, at - rst0 - 6);
  auto decoded = decode_jpeg(jpeg);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width(), 64u);
  EXPECT_EQ(decoded->height(), 64u);
}

TEST(HostileInput, JpegWhoseScanEndsEarlyIsRefusedAndOneWithoutItsEndMarkerIsNot) {
  const std::string whole = *encode_jpeg(patterned(Layout::Rgb8, 256, 256), 90);
  const std::string eoi("\xFF\xD9", 2);
  ASSERT_TRUE(whole.ends_with(eoi));
  const std::string body = whole.substr(0, whole.size() - 2);
  struct Case {
    const char* what;
    std::string bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"whole", whole, true},
      {"without its end marker", body, true},
      {"cut at three quarters", whole.substr(0, whole.size() * 3 / 4), false},
      {"cut at three quarters, end marker added", whole.substr(0, whole.size() * 3 / 4) + eoi,
       false},
  };
  for (const Case& c : cases) {
    for (std::uint32_t min_side : {0u, 64u}) {
      auto img = decode_jpeg_reduced(c.bytes, min_side);
      EXPECT_EQ(img.has_value(), c.decodes) << c.what << " at " << min_side;
      if (!c.decodes && !img) {
        EXPECT_NE(img.error().find("premature end"), std::string::npos)
            << c.what << ": " << img.error();
      }
    }
  }
}

TEST(HostileInput, ExifOrientationOfAnyBlockIsOneToEight) {
  std::string valid = exif_orientation_block(6, false);
  std::string wrong_type = valid;
  wrong_type[6 + 8 + 2 + 2] = 4;  // LONG, not SHORT
  std::string nine = exif_orientation_block(9, true);
  std::string many_entries = valid;
  many_entries[6 + 8] = '\xFF';  // 255 entries, one present
  std::string far_ifd = valid;
  far_ifd[6 + 4 + 3] = '\x7F';  // IFD0 at 2^31 - something
  struct Case {
    const char* what;
    std::string block;
    int orientation;
  };
  const Case cases[] = {
      {"little-endian", valid, 6},
      {"big-endian", exif_orientation_block(8, true), 8},
      {"cut inside the entry", valid.substr(0, valid.size() - 8), 1},
      {"not SHORT", wrong_type, 1},
      {"out of range", nine, 1},
      {"more entries than bytes", many_entries, 6},
      {"IFD beyond the block", far_ifd, 1},
      {"no TIFF header", std::string("Exif\0\0XX*\0\0\0\0\0", 14), 1},
      {"empty", "", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exif_block_orientation(c.block), c.orientation) << c.what;
}

}  // namespace
}  // namespace parvex_lib::image
