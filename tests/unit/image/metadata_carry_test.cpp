// What an output keeps of its input: EXIF, XMP, IPTC and the colour profile,
// made true of the new pixels, and what a format that holds none gets
// instead. The inputs are real files made with exiftool, ImageMagick and
// cwebp (tests/data/photos/make.sh).

#include <gtest/gtest.h>
#include <lcms2.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/codec.hpp"
#include "image/image.hpp"
#include "support/temp_dir.hpp"
#include "unit/image/chain_fixture.hpp"
#include "unit/image/codec_fixtures.hpp"

namespace parvex_lib::image {
namespace {

namespace fs = std::filesystem;
using codec_testing::chain;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

fs::path photo(std::string_view name) {
  return fs::path(PARVEX_TEST_DATA_DIR) / "photos" / std::string(name);
}

// The metadata of a written file, as exiv2 reads it back.
struct ReadBack {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
  std::string icc;
};

ReadBack read_back(const std::string& bytes) {
  Exiv2::enableBMFF(true);
  auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                         static_cast<long>(bytes.size()));
  image->readMetadata();
  ReadBack out{image->exifData(), image->xmpData(), image->iptcData(), {}};
  if (image->iccProfileDefined())
    out.icc.assign(reinterpret_cast<const char*>(image->iccProfile()->pData_),
                   static_cast<std::size_t>(image->iccProfile()->size_));
  return out;
}

std::string exif_text(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? std::string("(absent)") : it->toString();
}

bool has_group(const Exiv2::ExifData& exif, std::string_view group) {
  for (const auto& datum : exif)
    if (datum.groupName() == group)
      return true;
  return false;
}

std::string xmp_title(const Exiv2::XmpData& xmp) {
  auto it = xmp.findKey(Exiv2::XmpKey("Xmp.dc.title"));
  return it == xmp.end() ? std::string("(absent)") : it->toString();
}

// Processes a copy of the fixture `input` with `ops` in a fresh folder and
// returns the result and the output's bytes.
struct Processed {
  ImageResult result;
  std::string bytes;
};
Processed process_copy(const TempDir& dir, std::string_view input, const std::string& ops) {
  fs::copy_file(photo(input), dir / std::string(input));
  Processed p{process_image(dir.text(input), chain(ops)), {}};
  if (p.result.new_path)
    p.bytes = read_text(platform::path_from_utf8(*p.result.new_path));
  return p;
}

TEST(KeptMetadata, EveryFormatThatHoldsItKeepsItUnlessStripExifAsks) {
  const std::string wide = read_text(photo("wide-rgb.icc"));
  for (const char* format : {"jpeg", "png", "webp", "avif"}) {
    for (bool strip : {false, true}) {
      SCOPED_TRACE(std::string(format) + (strip ? " stripped" : " kept"));
      TempDir dir;
      // The input is turned (Orientation 6): 64 × 48 stored, 48 × 64 upright.
      std::string ops = R"([{"type":"resize","width":24,"keep_aspect":true},)";
      ops += strip ? R"({"type":"strip_exif"},)" : "";
      ops += R"({"type":"convert","format":")" + std::string(format) + R"("}])";
      Processed p = process_copy(dir, "photo.jpg", ops);
      ASSERT_FALSE(p.result.error.has_value()) << *p.result.error;
      EXPECT_EQ(p.result.metadata, strip ? "removed" : "kept");
      ReadBack back = read_back(p.bytes);
      // The profile changes how the pixels look: it stays either way.
      EXPECT_EQ(back.icc, wide);
      if (strip) {
        EXPECT_EQ(exif_text(back.exif, "Exif.Image.Make"), "(absent)");
        EXPECT_EQ(exif_text(back.exif, "Exif.GPSInfo.GPSLatitude"), "(absent)");
        EXPECT_EQ(exif_text(back.exif, "Exif.Photo.DateTimeOriginal"), "(absent)");
        EXPECT_EQ(xmp_title(back.xmp), "(absent)");
        EXPECT_TRUE(back.iptc.empty());
        continue;
      }
      EXPECT_EQ(exif_text(back.exif, "Exif.Image.Make"), "Parvex Test Camera");
      EXPECT_EQ(exif_text(back.exif, "Exif.Photo.DateTimeOriginal"), "2024:03:15 14:05:09");
      EXPECT_EQ(exif_text(back.exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
      EXPECT_NE(exif_text(back.exif, "Exif.GPSInfo.GPSLatitude"), "(absent)");
      // True of the new pixels: written upright, at their new size, with
      // no thumbnail of the old ones.
      EXPECT_EQ(exif_text(back.exif, "Exif.Image.Orientation"), "1");
      EXPECT_EQ(exif_text(back.exif, "Exif.Photo.PixelXDimension"), "24");
      EXPECT_EQ(exif_text(back.exif, "Exif.Photo.PixelYDimension"), "32");
      EXPECT_FALSE(has_group(back.exif, "Thumbnail"));
      EXPECT_EQ(xmp_title(back.xmp), "lang=\"x-default\" Parvex test photo");
      if (std::string_view(format) == "jpeg") {
        auto city = back.iptc.findKey(Exiv2::IptcKey("Iptc.Application2.City"));
        ASSERT_NE(city, back.iptc.end());
        EXPECT_EQ(city->toString(), "Munich");
      }
    }
  }
}

TEST(KeptMetadata, IsReadFromEveryContainerThatHoldsIt) {
  const std::string wide = read_text(photo("wide-rgb.icc"));
  struct Case {
    const char* input;
    const char* format;
    bool has_profile;
  };
  // exiftool writes no profile into a HEIC; libheif's items are read where
  // exiv2 does not find them.
  for (const Case& c : {Case{"photo.png", "jpeg", true}, Case{"photo.webp", "png", true},
                        Case{"photo.png", "webp", true}, Case{"photo.heic", "jpeg", false},
                        Case{"photo.heic", "avif", false}}) {
    SCOPED_TRACE(std::string(c.input) + " → " + c.format);
    TempDir dir;
    Processed p = process_copy(dir, c.input,
                               std::string(R"([{"type":"convert","format":")") + c.format + "\"}]");
    ASSERT_FALSE(p.result.error.has_value()) << *p.result.error;
    EXPECT_EQ(p.result.metadata, "kept");
    ReadBack back = read_back(p.bytes);
    EXPECT_EQ(exif_text(back.exif, "Exif.Image.Model"), "PX-1");
    EXPECT_EQ(exif_text(back.exif, "Exif.Photo.DateTimeOriginal"), "2024:03:15 14:05:09");
    EXPECT_EQ(exif_text(back.exif, "Exif.Photo.PixelXDimension"), "64");
    EXPECT_EQ(xmp_title(back.xmp), "lang=\"x-default\" Parvex test photo");
    EXPECT_EQ(back.icc, c.has_profile ? wide : "");
  }
}

TEST(KeptMetadata, PngOutputsCarryItInTheirOwnChunksAndStillDecode) {
  TempDir dir;
  Processed p = process_copy(dir, "photo.jpg", R"([{"type":"convert","format":"png"}])");
  ASSERT_FALSE(p.result.error.has_value()) << *p.result.error;
  for (const char* chunk : {"iCCP", "eXIf", "iTXt"})
    EXPECT_NE(p.bytes.find(chunk), std::string::npos) << chunk;
  // Colour profile and metadata come before the pixels.
  EXPECT_LT(p.bytes.find("eXIf"), p.bytes.find("IDAT"));
  auto decoded = decode_image(p.bytes, ImageFormat::Png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width(), 48u);
  EXPECT_EQ(decoded->height(), 64u);
}

TEST(KeptMetadata, BrokenOrMissingMetadataNeverFailsAFile) {
  struct Case {
    const char* input;
    const char* fate;
  };
  for (const Case& c : {Case{"broken-exif.jpg", "none"}, Case{"flat-wide.png", "none"}}) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    Processed p = process_copy(dir, c.input, R"([{"type":"convert","format":"jpeg"}])");
    ASSERT_FALSE(p.result.error.has_value()) << *p.result.error;
    EXPECT_EQ(p.result.metadata, c.fate);
    EXPECT_TRUE(decode_image(p.bytes, ImageFormat::Jpeg).has_value());
    EXPECT_EQ(exif_text(read_back(p.bytes).exif, "Exif.Image.Make"), "(absent)");
  }
}

// One 8-bit RGB colour through lcms2 from the profile `from` to `to`; an
// empty profile stands for sRGB.
std::array<std::uint8_t, 3> converted(const std::string& from, const std::string& to,
                                      std::array<std::uint8_t, 3> rgb) {
  auto open = [](const std::string& icc) {
    return icc.empty()
               ? cmsCreate_sRGBProfile()
               : cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  };
  cmsHPROFILE in = open(from);
  cmsHPROFILE out = open(to);
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  std::array<std::uint8_t, 3> result{};
  cmsDoTransform(t, rgb.data(), result.data(), 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return result;
}

TEST(ColourProfile, ABmpOutputIsConvertedToSrgbAndTheOthersKeepTheirValues) {
  const std::string wide = read_text(photo("wide-rgb.icc"));
  const std::array<std::uint8_t, 3> stored{40, 190, 60};
  const std::array<std::uint8_t, 3> srgb = converted(wide, "", stored);
  // The profile is wide enough that the conversion shows.
  int largest_change = 0;
  for (int ch = 0; ch < 3; ++ch)
    largest_change = std::max(largest_change, std::abs(int{srgb[ch]} - int{stored[ch]}));
  ASSERT_GT(largest_change, 5);
  struct Case {
    const char* format;
    ImageFormat decode_as;
    std::array<std::uint8_t, 3> expected;
  };
  for (const Case& c :
       {Case{"bmp", ImageFormat::Bmp, srgb}, Case{"png", ImageFormat::Png, stored}}) {
    SCOPED_TRACE(c.format);
    TempDir dir;
    Processed p = process_copy(dir, "flat-wide.png",
                               std::string(R"([{"type":"convert","format":")") + c.format + "\"}]");
    ASSERT_FALSE(p.result.error.has_value()) << *p.result.error;
    auto decoded = decode_image(p.bytes, c.decode_as);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const std::uint8_t* px = decoded->row8(4) + 4 * decoded->pixel_bytes();
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(px[ch], c.expected[ch], 1) << "channel " << ch;
  }
  TempDir dir;
  EXPECT_EQ(
      process_copy(dir, "photo.jpg", R"([{"type":"convert","format":"bmp"}])").result.metadata,
      "removed");
}

// A profile may name a colour space that lcms2 has no value for (found by
// fuzzing the image chain: reading it was undefined behaviour). Such a
// profile fits no pixels: they are written as they are stored.
TEST(ColourProfile, OneOfAnUnknownColourSpaceLeavesThePixelsAsTheyAre) {
  std::string icc = read_text(photo("wide-rgb.icc"));
  icc.replace(16, 4, "\xB0\xB8\x42\x20");
  const std::array<std::uint8_t, 3> stored{40, 190, 60};
  std::vector<std::uint8_t> samples;
  for (int i = 0; i < 64; ++i)
    samples.insert(samples.end(), stored.begin(), stored.end());
  TempDir dir;
  write_text(dir / "unknown.jpg",
             codec_testing::write_jpeg(8, 8, JCS_RGB, 3, samples, "", 100, icc));
  ImageResult r =
      process_image(dir.text("unknown.jpg"), chain(R"([{"type":"convert","format":"bmp"}])"));
  ASSERT_FALSE(r.error.has_value()) << *r.error;
  Raster decoded = codec_testing::decode_or_fail(read_text(dir / "unknown.bmp"), ImageFormat::Bmp);
  const std::uint8_t* px = decoded.row8(4) + 4 * decoded.pixel_bytes();
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(px[ch], stored[ch], 2) << "channel " << ch;
}

TEST(ColourProfile, AWatermarkColourIsPaintedAsSrgbIntoThePhotosProfile) {
  const std::string wide = read_text(photo("wide-rgb.icc"));
  const std::array<std::uint8_t, 3> red = converted("", wide, {255, 0, 0});
  ASSERT_LT(red[0], 240);  // the profile is wide enough to show it
  TempDir dir;
  // A large opaque "W" over the flat picture: its fully covered pixels are
  // the ink itself, written losslessly.
  Processed p = process_copy(
      dir, "flat-wide.png",
      R"([{"type":"resize","width":200,"height":200,"keep_aspect":false},)"
      R"({"type":"watermark","text":"W","font_size":60,"color":"#ff0000","position":"center"},)"
      R"({"type":"convert","format":"png"}])");
  if (p.result.error && p.result.error->find("字体") != std::string::npos)
    GTEST_SKIP() << "no font: " << *p.result.error;
  ASSERT_FALSE(p.result.error.has_value()) << *p.result.error;
  auto decoded = decode_image(p.bytes, ImageFormat::Png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // The reddest painted pixel is the ink where the glyph covers it wholly.
  int reddest = -1;
  std::array<std::uint8_t, 3> ink{};
  for (std::uint32_t y = 0; y < decoded->height(); ++y)
    for (std::uint32_t x = 0; x < decoded->width(); ++x) {
      const std::uint8_t* px = decoded->row8(y) + x * decoded->pixel_bytes();
      if (px[0] - px[1] > reddest) {
        reddest = px[0] - px[1];
        ink = {px[0], px[1], px[2]};
      }
    }
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(ink[ch], red[ch], 2) << "channel " << ch;
}

// A CMYK profile made here with lcms2: a 2×2×2×2 table from inks to Lab
// that prints full cyan as a known blue, and every other corner as plain
// inks would (cyan, magenta and yellow taking away red, green and blue).
std::string cmyk_profile(std::array<std::uint8_t, 3> cyan_as) {
  cmsHPROFILE to_lab_from = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t =
      cmsCreateTransform(to_lab_from, TYPE_RGB_8, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
  std::vector<cmsUInt16Number> table;
  for (int c = 0; c < 2; ++c)
    for (int m = 0; m < 2; ++m)
      for (int y = 0; y < 2; ++y)
        for (int k = 0; k < 2; ++k) {
          std::array<std::uint8_t, 3> rgb{static_cast<std::uint8_t>(k || c ? 0 : 255),
                                          static_cast<std::uint8_t>(k || m ? 0 : 255),
                                          static_cast<std::uint8_t>(k || y ? 0 : 255)};
          if (c && !m && !y && !k)
            rgb = cyan_as;
          cmsUInt16Number out[3];
          cmsDoTransform(t, rgb.data(), out, 1);
          table.insert(table.end(), out, out + 3);
        }
  cmsDeleteTransform(t);
  cmsCloseProfile(to_lab_from);
  cmsCloseProfile(lab);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
  cmsPipelineInsertStage(a2b, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, table.data()));
  cmsWriteTag(p, cmsSigAToB0Tag, a2b);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsPipelineFree(a2b);
  cmsCloseProfile(p);
  return bytes;
}

// An 8 × 8 CMYK JPEG of one ink mix, with `icc` embedded. libjpeg writes an
// Adobe marker with CMYK, whose inks are stored inverted (255: no ink).
std::string cmyk_jpeg(std::array<std::uint8_t, 4> stored, const std::string& icc) {
  std::vector<std::uint8_t> samples;
  for (int i = 0; i < 64; ++i)
    samples.insert(samples.end(), stored.begin(), stored.end());
  return codec_testing::write_jpeg(8, 8, JCS_CMYK, 4, samples, "", 100, icc);
}

TEST(ColourProfile, ACmykJpegComesOutAsItsProfileSaysAndWithoutIt) {
  const std::array<std::uint8_t, 3> blue{20, 90, 200};
  // Full cyan, nothing else (stored inverted).
  std::string jpeg = cmyk_jpeg({0, 255, 255, 255}, cmyk_profile(blue));
  auto decoded = decode_image(jpeg, ImageFormat::Jpeg);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->layout(), Layout::Rgb8);
  const std::uint8_t* px = decoded->row8(4) + 4 * 3;
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(px[ch], blue[ch], 10) << "channel " << ch;

  // Written out, the CMYK profile does not travel with RGB pixels.
  TempDir dir;
  write_text(dir / "cmyk.jpg", jpeg);
  ImageResult r =
      process_image(dir.text("cmyk.jpg"), chain(R"([{"type":"convert","format":"png"}])"));
  ASSERT_FALSE(r.error.has_value()) << *r.error;
  EXPECT_EQ(read_back(read_text(dir / "cmyk.png")).icc, "");
}

}  // namespace
}  // namespace parvex_lib::image
