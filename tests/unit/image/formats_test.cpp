// HEIC/HEIF, AVIF, WebP and camera RAW: small real files made by the
// formats' own tools (tests/data/formats/make.sh) decoded against the
// picture they were made from, WebP and AVIF written and read back, the
// pipeline writing them, and the decoding limit met before decoding.

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/codec.hpp"
#include "image/image.hpp"
#include "metadata/metadata.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "unit/image/chain_fixture.hpp"
#include "unit/image/codec_fixtures.hpp"

namespace parvex_lib::image {
namespace {

namespace fs = std::filesystem;
using namespace codec_testing;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

fs::path fixture(std::string_view name) {
  return fs::path(PARVEX_TEST_DATA_DIR) / "formats" / name;
}

Raster load(std::string_view name) {
  auto img = decode_image_file(fixture(name));
  EXPECT_TRUE(img.has_value()) << name << ": " << (img ? "" : img.error());
  return img ? std::move(*img) : Raster();
}

// How far two pictures of the same size differ, in 8-bit RGBA: the mean
// over every sample, and the largest inside the pattern's four quadrants
// (4 pixels in from their edges, where lossy chroma does not blur them).
struct Difference {
  double mean = 0;
  int inside = 0;
};

Difference difference(const Raster& a, const Raster& b) {
  Raster x = to_rgba8(a), y = to_rgba8(b);
  Difference d;
  double sum = 0;
  for (std::uint32_t row = 0; row < x.height(); ++row)
    for (std::uint32_t col = 0; col < x.width(); ++col)
      for (int c = 0; c < 4; ++c) {
        int e = std::abs(int{px(x, col, row)[c]} - int{px(y, col, row)[c]});
        sum += e;
        std::uint32_t qx = col % (x.width() / 2), qy = row % (x.height() / 2);
        bool interior = qx >= 4 && qx + 4 < x.width() / 2 && qy >= 4 && qy + 4 < x.height() / 2;
        if (interior)
          d.inside = std::max(d.inside, e);
      }
  d.mean = sum / static_cast<double>(x.bytes().size());
  return d;
}

// ---- Golden pictures -----------------------------------------------------------

// Each file was made from pattern.png (or pattern_alpha.png): four flat
// quadrants in four colours. A swapped channel, a missing rotation, a
// mirror or a crop each break the comparison by far more than the lossy
// codecs' own error.
TEST(FormatGoldens, EachFileDecodesToThePictureItWasMadeFrom) {
  struct Case {
    const char* file;
    const char* made_from;
    Layout layout;
    double mean;  // 0: exactly
    int inside;
  };
  const Case cases[] = {
      {"pattern.heic", "pattern.png", Layout::Rgb8, 4, 12},
      {"pattern.avif", "pattern.png", Layout::Rgb8, 4, 12},
      // Stored a quarter turn anticlockwise, with the rotation (irot) to undo it.
      {"rotated.heic", "pattern.png", Layout::Rgb8, 4, 12},
      // Ten bits a sample: decoded to 16 bits, stretched to their full range.
      {"pattern10.heic", "pattern.png", Layout::Rgb16, 4, 12},
      {"pattern_lossy.webp", "pattern.png", Layout::Rgb8, 4, 12},
      {"pattern_lossless.webp", "pattern_alpha.png", Layout::Rgba8, 0, 0},
      // An animation: its first frame.
      {"animated.webp", "pattern.png", Layout::Rgba8, 0, 0},
  };
  for (const Case& c : cases) {
    Raster expected = load(c.made_from);
    Raster img = load(c.file);
    ASSERT_EQ(img.width(), 64u) << c.file;
    ASSERT_EQ(img.height(), 48u) << c.file;
    EXPECT_EQ(img.layout(), c.layout) << c.file << ": " << layout_name(img.layout());
    Difference d = difference(img, expected);
    EXPECT_LE(d.mean, c.mean) << c.file;
    EXPECT_LE(d.inside, c.inside) << c.file;
  }
}

TEST(FormatGoldens, NewExtensionsChooseTheirDecoderInAnyCase) {
  struct Case {
    const char* extension;
    ImageFormat format;
  };
  const Case cases[] = {
      {"webp", ImageFormat::Webp}, {"WebP", ImageFormat::Webp}, {"heic", ImageFormat::Heif},
      {"HEIC", ImageFormat::Heif}, {"heif", ImageFormat::Heif}, {"hif", ImageFormat::Heif},
      {"avif", ImageFormat::Avif}, {"AVIF", ImageFormat::Avif}, {"dng", ImageFormat::Raw},
      {"CR2", ImageFormat::Raw},   {"cr3", ImageFormat::Raw},   {"nef", ImageFormat::Raw},
      {"ARW", ImageFormat::Raw},   {"raf", ImageFormat::Raw},   {"orf", ImageFormat::Raw},
      {"rw2", ImageFormat::Raw},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_from_extension(c.extension), c.format) << c.extension;
  for (const char* unknown : {"jxl", "heics", "raw", "crw", "webm", ""})
    EXPECT_FALSE(format_from_extension(unknown).has_value()) << unknown;

  // The content does not pick the decoder: a HEIC named .HEIC decodes, a
  // PNG named .webp is WebP's to refuse, and an unknown extension is named.
  TempDir dir;
  write_text(dir / "photo.HEIC", read_text(fixture("pattern.heic")));
  EXPECT_TRUE(decode_image_file(dir / "photo.HEIC").has_value());
  write_text(dir / "png.webp", read_text(fixture("pattern.png")));
  auto as_webp = decode_image_file(dir / "png.webp");
  ASSERT_FALSE(as_webp.has_value());
  EXPECT_NE(as_webp.error().find("WebP"), std::string::npos) << as_webp.error();
  write_text(dir / "a.jxl", read_text(fixture("pattern.png")));
  auto unknown = decode_image_file(dir / "a.jxl");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "the image format could not be determined from the extension \"jxl\"");
}

TEST(FormatGoldens, BrokenFilesFailWithTheLibrarysText) {
  std::string heic = read_text(fixture("pattern.heic"));
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"cut.heic", heic.substr(0, heic.size() / 2)},
      {"text.avif", "not an image at all"},
      {"cut.webp", read_text(fixture("pattern_lossy.webp")).substr(0, 40)},
      {"text.dng", "not a camera file"},
      {"empty.nef", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_text(dir / c.name, c.content);
    auto img = decode_image_file(dir / c.name);
    ASSERT_FALSE(img.has_value()) << c.name;
    EXPECT_FALSE(img.error().empty()) << c.name;
  }
}

// ---- Camera RAW ----------------------------------------------------------------

// sensor.dng: a 64 × 48 RGGB sensor turned by the camera (orientation 6).
// Stored, its left half is a grey card as this sensor sees it (red at half
// and blue at 0.8 of green, as its AsShotNeutral says), its top right red,
// its bottom right blue. Upright it is 48 × 64: the card on top, red at the
// bottom right, blue at the bottom left.
TEST(RawDecoding, DevelopsWithTheCamerasWhiteBalanceUprightInSrgb) {
  Raster img = load("sensor.dng");
  ASSERT_EQ(img.width(), 48u);
  ASSERT_EQ(img.height(), 64u);
  EXPECT_EQ(img.layout(), Layout::Rgb16);
  Raster rgb = to_rgba8(img);
  for (auto [x, y] : {std::pair{10u, 8u}, std::pair{36u, 24u}}) {
    const std::uint8_t* card = px(rgb, x, y);
    // Grey: without the camera's white balance it comes out green-blue.
    EXPECT_NEAR(card[0], card[1], 6) << x << "," << y;
    EXPECT_NEAR(card[2], card[1], 6) << x << "," << y;
    EXPECT_GT(card[1], 60) << x << "," << y;
    EXPECT_LT(card[1], 230) << x << "," << y;
  }
  const std::uint8_t* blue = px(rgb, 10, 52);
  EXPECT_GT(blue[2], blue[0] + 80);
  EXPECT_GT(blue[2], blue[1] + 80);
  const std::uint8_t* red = px(rgb, 38, 52);
  EXPECT_GT(red[0], red[1] + 80);
  EXPECT_GT(red[0], red[2] + 80);
}

// A phone's own DNG (lossless JPEG tiles of linear RAW, no colour filter
// pattern), its pixels pruned to zeros by exiv2's makers: it develops
// upright at its full size, in full even when half would do.
TEST(RawDecoding, APhonesDngDevelopsUprightAtItsFullSize) {
  Raster img = load("iphone.dng");
  EXPECT_EQ(img.width(), 3024u);
  EXPECT_EQ(img.height(), 4032u);
  EXPECT_EQ(img.layout(), Layout::Rgb16);
  auto reduced = decode_image_file_reduced(fixture("iphone.dng"), 1000);
  ASSERT_TRUE(reduced.has_value()) << reduced.error();
  EXPECT_EQ(reduced->reduction, 1u);
  EXPECT_EQ(reduced->image.width(), 3024u);
  EXPECT_EQ(reduced->width, 3024u);
  EXPECT_EQ(reduced->height, 4032u);
}

TEST(RawDecoding, AReducedDecodeDevelopsAtHalfSizeOnlyWhenHalfCovers) {
  auto half = decode_image_file_reduced(fixture("sensor.dng"), 32);
  ASSERT_TRUE(half.has_value()) << half.error();
  EXPECT_EQ(half->reduction, 2u);
  EXPECT_EQ(half->image.width(), 24u);
  EXPECT_EQ(half->image.height(), 32u);
  EXPECT_EQ(half->width, 48u);
  EXPECT_EQ(half->height, 64u);
  // Half size turns the same way, and keeps the card grey.
  Raster rgb = to_rgba8(half->image);
  EXPECT_NEAR(px(rgb, 5, 4)[0], px(rgb, 5, 4)[1], 8);
  EXPECT_GT(px(rgb, 19, 26)[0], px(rgb, 19, 26)[2] + 80);

  for (std::uint32_t side : {0u, 33u, 64u}) {
    auto full = decode_image_file_reduced(fixture("sensor.dng"), side);
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->reduction, 1u) << side;
    EXPECT_EQ(full->image.width(), 48u) << side;
    EXPECT_EQ(full->image.height(), 64u) << side;
  }
}

// ---- Thumbnails ----------------------------------------------------------------

TEST(FormatThumbnails, EveryNewFormatHasOneWithItsUprightSize) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"pattern.heic", 64, 48},          {"rotated.heic", 64, 48},  {"pattern.avif", 64, 48},
      {"pattern_lossless.webp", 64, 48}, {"animated.webp", 64, 48}, {"sensor.dng", 48, 64},
  };
  for (const Case& c : cases) {
    auto thumb = make_thumbnail(platform::path_to_utf8(fixture(c.file)), 16);
    ASSERT_TRUE(thumb.has_value()) << c.file << ": " << thumb.error();
    EXPECT_EQ(thumb->width, c.width) << c.file;
    EXPECT_EQ(thumb->height, c.height) << c.file;
    Raster small = decode_or_fail(thumb->jpeg, ImageFormat::Jpeg);
    EXPECT_EQ(std::max(small.width(), small.height()), 16u) << c.file;
  }
}

// ---- What counts as an image ---------------------------------------------------

TEST(IsImagePath, KnowsEveryDecodableExtensionInAnyCase) {
  for (const char* yes :
       {"a.png",  "b.apng", "c.JPG",  "d.jpeg", "e.jfif", "f.gif",
        "g.bmp",  "h.ico",  "i.tif",  "j.TIFF", "k.webp", "l.HEIC",
        "m.heif", "n.hif",  "o.avif", "p.dng",  "q.CR2",  "r.cr3",
        "s.nef",  "t.arw",  "u.raf",  "v.orf",  "w.RW2",  "/photos/2024/IMG_0001.heic"})
    EXPECT_TRUE(is_image_path(yes)) << yes;
  for (const char* no : {"a.txt", "heic", ".heic", "b.heic.bak", "/x.dng/readme", ".png.d/x",
                         "c.mp4", "d.jxl", "e.raw", ""})
    EXPECT_FALSE(is_image_path(no)) << no;
}

// ---- WebP encoding -------------------------------------------------------------

std::string webp_chunk(const std::string& file) {
  return file.size() >= 16 ? file.substr(12, 4) : "";
}

TEST(WebpEncoding, QualityHundredIsLosslessAndGivesBackEveryPixel) {
  for (Layout layout : {Layout::Rgb8, Layout::Rgba8, Layout::Grey8, Layout::Rgba16}) {
    Raster img = patterned(layout, 13, 7);  // alpha of every value, 0 among them
    auto webp = encode_webp(img, 100);
    ASSERT_TRUE(webp.has_value()) << layout_name(layout) << ": " << webp.error();
    EXPECT_EQ(webp_chunk(*webp), "VP8L") << layout_name(layout);
    Raster back = decode_or_fail(*webp, ImageFormat::Webp);
    EXPECT_EQ(back.layout(), has_alpha(layout) ? Layout::Rgba8 : Layout::Rgb8);
    EXPECT_TRUE(same_pixels(to_rgba8(back), to_rgba8(img))) << layout_name(layout);
  }
  // Above 100 is 100.
  Raster img = patterned(Layout::Rgb8, 9, 5);
  EXPECT_EQ(*encode_webp(img, 250), *encode_webp(img, 100));
}

TEST(WebpEncoding, BelowHundredIsLossyAtThatQualityAndKeepsAlpha) {
  Raster img = load("pattern_alpha.png");
  auto good = encode_webp(img, 90);
  auto poor = encode_webp(img, 5);
  ASSERT_TRUE(good.has_value()) << good.error();
  ASSERT_TRUE(poor.has_value()) << poor.error();
  // A lossy file with alpha: the extended header, an ALPH chunk, VP8 data.
  EXPECT_EQ(webp_chunk(*good), "VP8X");
  EXPECT_NE(good->find("ALPH"), std::string::npos);
  EXPECT_NE(good->find("VP8 "), std::string::npos);
  Raster back = decode_or_fail(*good, ImageFormat::Webp);
  ASSERT_EQ(back.layout(), Layout::Rgba8);
  Difference d = difference(back, img);
  EXPECT_LE(d.inside, 12);
  EXPECT_GT(d.mean, 0);  // lossy, not the lossless file
  EXPECT_EQ(px(back, 5, 5)[3], 255);
  EXPECT_NEAR(px(back, 50, 30)[3], 96, 2);
  // The quality reaches the encoder: a photo-like picture shrinks with it.
  Raster noisy = patterned(Layout::Rgb8, 64, 48);
  EXPECT_LT(encode_webp(noisy, 5)->size(), encode_webp(noisy, 90)->size());
  EXPECT_EQ(*encode_webp(noisy, -3), *encode_webp(noisy, 1));
}

TEST(WebpEncoding, RefusesAnEmptyImage) {
  auto webp = encode_webp(Raster(), 80);
  ASSERT_FALSE(webp.has_value());
  EXPECT_NE(webp.error().find("0 × 0"), std::string::npos) << webp.error();
}

// ---- AVIF encoding -------------------------------------------------------------

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// What libheif reads back of an AVIF: its metadata blocks and ICC profile.
struct AvifContents {
  std::string exif;
  std::string xmp;
  std::string icc;
};

std::string metadata_block(heif_image_handle* handle, const char* type) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, type, &id, 1) != 1)
    return {};
  std::string block(heif_image_handle_get_metadata_size(handle, id), '\0');
  heif_image_handle_get_metadata(handle, id, block.data());
  return block;
}

AvifContents read_avif(const std::string& bytes) {
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  AvifContents out;
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr)
          .code != heif_error_Ok) {
    ADD_FAILURE() << "libheif cannot read the file";
    return out;
  }
  heif_image_handle* raw = nullptr;
  heif_context_get_primary_image_handle(ctx.get(), &raw);
  std::unique_ptr<heif_image_handle, HandleFree> handle(raw);
  out.exif = metadata_block(handle.get(), "Exif");
  out.xmp = metadata_block(handle.get(), "mime");
  if (heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_prof) {
    out.icc.resize(heif_image_handle_get_raw_color_profile_size(handle.get()));
    heif_image_handle_get_raw_color_profile(handle.get(), out.icc.data());
  }
  return out;
}

// lcms2's own sRGB profile, as a file's bytes.
std::string srgb_profile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

TEST(AvifEncoding, WritesAnAvifLibheifReadsBackAtTheSameSize) {
  for (const char* source : {"pattern.png", "pattern_alpha.png"}) {
    Raster img = load(source);
    auto avif = encode_avif(img, 80, nullptr);
    ASSERT_TRUE(avif.has_value()) << source << ": " << avif.error();
    EXPECT_EQ(avif->substr(4, 8), "ftypavif") << source;
    Raster back = decode_or_fail(*avif, ImageFormat::Avif);
    ASSERT_EQ(back.width(), 64u) << source;
    ASSERT_EQ(back.height(), 48u) << source;
    EXPECT_EQ(has_alpha(back.layout()), has_alpha(img.layout())) << source;
    EXPECT_LE(difference(back, img).inside, 16) << source;
    AvifContents contents = read_avif(*avif);
    EXPECT_TRUE(contents.exif.empty() && contents.xmp.empty() && contents.icc.empty()) << source;
  }
  // Odd sides, which 4:2:0 chroma cannot halve, keep their size; quality
  // beyond the range is clamped into it.
  for (int quality : {-5, 1, 100, 300}) {
    auto odd = encode_avif(patterned(Layout::Rgb16, 13, 7), quality, nullptr);
    ASSERT_TRUE(odd.has_value()) << quality << ": " << odd.error();
    Raster back = decode_or_fail(*odd, ImageFormat::Avif);
    EXPECT_EQ(back.width(), 13u) << quality;
    EXPECT_EQ(back.height(), 7u) << quality;
  }
  EXPECT_FALSE(encode_avif(Raster(), 80, nullptr).has_value());
}

TEST(AvifEncoding, CarriesTheExifXmpAndProfileItIsGiven) {
  std::string photo = read_text(fixture("exif.jpg"));
  metadata::Carried carried = metadata::Carried::read(photo, "exif.jpg");
  ASSERT_FALSE(carried.exif_block().empty());
  ASSERT_FALSE(carried.xmp_packet().empty());
  std::string icc = srgb_profile();
  carried.set_icc(icc);
  auto avif = encode_avif(load("pattern.png"), 60, &carried);
  ASSERT_TRUE(avif.has_value()) << avif.error();
  AvifContents contents = read_avif(*avif);
  EXPECT_NE(contents.exif.find("Formats test camera"), std::string::npos);
  // libheif keeps the block as HEIF stores it: the offset of its TIFF header first.
  EXPECT_NE(contents.exif.find(carried.exif_block()), std::string::npos);
  EXPECT_NE(contents.xmp.find("Formats test title"), std::string::npos);
  EXPECT_EQ(contents.icc, icc);
  // With a profile and no colour description of its own beside it, the
  // file still decodes to the same colours.
  EXPECT_LE(difference(decode_or_fail(*avif, ImageFormat::Avif), load("pattern.png")).inside, 16);

  // Only what is there is written.
  carried.strip();
  AvifContents profile_only = read_avif(*encode_avif(load("pattern.png"), 60, &carried));
  EXPECT_TRUE(profile_only.exif.empty());
  EXPECT_TRUE(profile_only.xmp.empty());
  EXPECT_EQ(profile_only.icc, icc);
}

// ---- The pipeline --------------------------------------------------------------

std::string signature_of(const std::string& bytes) {
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
    return "webp";
  if (bytes.size() >= 12 && bytes.substr(4, 8) == "ftypavif")
    return "avif";
  if (bytes.rfind("\xFF\xD8\xFF", 0) == 0)
    return "jpeg";
  if (bytes.rfind("\x89PNG", 0) == 0)
    return "png";
  return "other";
}

TEST(FormatPipeline, ConvertWritesRealWebpAndAvifUnderTheirOwnExtension) {
  struct Case {
    const char* input;
    const char* ops;
    const char* output;
    const char* kind;
  };
  const Case cases[] = {
      {"a.png", R"([{"type":"convert","format":"webp"}])", "a.webp", "webp"},
      {"b.png", R"([{"type":"convert","format":"avif","quality":50}])", "b.avif", "avif"},
      {"c.heic", R"([{"type":"convert","format":"png"}])", "c.png", "png"},
      {"d.dng",
       R"([{"type":"resize","width":12,"keep_aspect":true},{"type":"convert","format":"webp"}])",
       "d.webp", "webp"},
      // HEIC is read only: as every name without an encoder, a JPEG under it.
      {"e.png", R"([{"type":"convert","format":"heic"}])", "e.heic", "jpeg"},
      {"f.png", R"([{"type":"convert","format":"xyz"}])", "f.xyz", "jpeg"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string source = std::string(c.input).ends_with(".png")   ? "pattern.png"
                         : std::string(c.input).ends_with(".dng") ? "sensor.dng"
                                                                  : "pattern.heic";
    write_text(dir / c.input, read_text(fixture(source)));
    ImageResult r = process_image(dir.text(c.input), chain(c.ops));
    ASSERT_FALSE(r.error.has_value()) << c.input << ": " << *r.error;
    EXPECT_EQ(r.new_path, dir.text(c.output)) << c.input;
    EXPECT_EQ(r.format, c.kind) << c.input;
    EXPECT_EQ(signature_of(read_text(dir / c.output)), c.kind) << c.input;
  }
}

TEST(FormatPipeline, WebpAtQualityHundredKeepsEveryPixelAndLowerQualitiesAreLossy) {
  TempDir dir;
  Raster img = patterned(Layout::Rgb8, 40, 30);
  write_text(dir / "in.png", *encode_png(img));
  ImageResult exact = process_image(dir.text("in.png"),
                                    chain(R"([{"type":"convert","format":"webp","quality":100}])"));
  ASSERT_FALSE(exact.error.has_value()) << *exact.error;
  EXPECT_TRUE(same_pixels(decode_or_fail(read_text(dir / "in.webp"), ImageFormat::Webp), img));
  ImageResult lossy = process_image(
      dir.text("in.png"),
      chain(R"([{"type":"compress","quality":30},{"type":"convert","format":"webp"}])"));
  ASSERT_FALSE(lossy.error.has_value()) << *lossy.error;
  std::string lossy_file = read_text(dir / "in.webp");
  EXPECT_EQ(webp_chunk(lossy_file), "VP8 ");
  EXPECT_FALSE(same_pixels(decode_or_fail(lossy_file, ImageFormat::Webp), img));
}

// ---- The decoding limit --------------------------------------------------------

// A lossless WebP's header alone, for 16384 × 16384 pixels: 768 MiB of RGB.
std::string huge_webp() {
  std::string riff = "RIFF";
  put32(riff, 4 + 8 + 6);
  riff += "WEBPVP8L";
  put32(riff, 5);
  riff.push_back('\x2f');
  put32(riff, 0x3FFFu | 0x3FFFu << 14);  // width - 1, height - 1; no alpha, version 0
  riff.push_back('\0');                  // padding to an even size
  return riff;
}

// pattern.heic with every image's size ('ispe') patched to 30000 × 30000.
std::string huge_heic() {
  std::string heic = read_text(fixture("pattern.heic"));
  for (std::size_t at = heic.find("ispe"); at != std::string::npos; at = heic.find("ispe", at + 4))
    heic.replace(at + 8, 8, std::string("\0\0\x75\x30\0\0\x75\x30", 8));
  return heic;
}

// sensor.dng with its first directory's ImageWidth and ImageLength (both
// SHORT) patched to 30000: LibRaw opens it, and unpacking would need far
// more than the limit.
std::string huge_dng() {
  std::string dng = read_text(fixture("sensor.dng"));
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(dng[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(dng[at + 1])) << 8;
  };
  std::size_t ifd = u16(4) | static_cast<std::size_t>(u16(6)) << 16;
  for (std::size_t i = 0, entries = u16(ifd); i < entries; ++i) {
    std::size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) == 256 || u16(entry) == 257) {
      EXPECT_EQ(u16(entry + 2), 3u) << "a SHORT";
      dng.replace(entry + 8, 2, "\x30\x75");
    }
  }
  return dng;
}

TEST(FormatLimits, AHugeHeaderIsRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"huge.webp", huge_webp()}, {"huge.heic", huge_heic()}, {"huge.dng", huge_dng()}};
  TempDir dir;
  for (const Case& c : cases) {
    write_text(dir / c.name, c.content);
    auto img = decode_image_file(dir / c.name);
    ASSERT_FALSE(img.has_value()) << c.name;
    EXPECT_NE(img.error().find("decoding limit"), std::string::npos)
        << c.name << ": " << img.error();
  }
}

}  // namespace
}  // namespace parvex_lib::image
