// Decoders on hostile input: files the fuzz targets found (tests/data/fuzz)
// and the checks they led to. A few bytes must never cost hundreds of
// megabytes, and a broken file must fail with a message and leak nothing
// (the debug build's LeakSanitizer fails the run on a leak).

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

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
      // An animation of one 7 × 7 frame on a canvas of 16776968 × 8, whose
      // decoder would hold three canvases of 512 MiB.
      {"webp-animation-canvas-at-the-limit.webp", ImageFormat::Webp, "limit"},
      // 311 bytes of an uncompressed 63231 × 1800 TIFF, whose strips libtiff
      // made out of nothing for 4 s.
      {"tiff-strips-cut-short.tiff", ImageFormat::Tiff, "cut short"},
      // 390 bytes for 12289 × 10784 pixels, turned: the scan ends at once.
      {"jpeg-huge-with-no-scan-data.jpg", ImageFormat::Jpeg, "premature end"},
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
#endif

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
