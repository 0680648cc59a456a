// The per-file step and the batch run over real files in a temporary folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/codec.hpp"
#include "image/image.hpp"
#include "image/transforms.hpp"
#include "support/env.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"
#include "support/undo_record.hpp"
#include "unit/image/chain_fixture.hpp"
#include "unit/image/codec_fixtures.hpp"

namespace parvex_lib::image {
namespace {

namespace fs = std::filesystem;
using namespace codec_testing;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

// What the bytes are, by their signature.
std::string kind_of(const std::string& bytes) {
  // rfind with position 0 can match only at the very start, so it works as a "starts with" test
  // and does not search the rest of the file. Bytes that are too short or empty fall through to
  // "other".
  if (bytes.rfind("\x89PNG", 0) == 0)
    return "png";
  if (bytes.rfind("\xFF\xD8", 0) == 0)
    return "jpeg";
  if (bytes.rfind("BM", 0) == 0)
    return "bmp";
  return "other";
}

// Writes a patterned RGB picture and returns the exact bytes, so that a test can later check that
// the input was left alone. The default 6 × 4 is not square, so a quarter turn changes the
// reported size.
std::string png_file(const fs::path& path, std::uint32_t w = 6, std::uint32_t h = 4) {
  std::string png = *encode_png(patterned(Layout::Rgb8, w, h));
  write_text(path, png);
  return png;
}

TEST(ProcessImage, OutputPathAndFormatFollowTheFirstConvertOrTheInputsExtension) {
  struct Case {
    const char* input;
    const char* ops;
    const char* output;
    const char* kind;
  };
  // The first Convert decides both the name and the format, even when a second one follows. Only
  // the last extension is replaced: archive.tar.png becomes archive.tar.bmp. Without a Convert the
  // input's name stays, and its extension is matched by case, which is why `PNG` is not taken as
  // png. Unknown and empty formats fall back to JPEG data but keep the given name, so "" leaves a
  // bare trailing dot.
  const Case cases[] = {
      {"a.png", R"([{"type":"resize","width":3,"keep_aspect":true}])", "a.png", "png"},
      {"b.png", R"([{"type":"convert","format":"jpeg"}])", "b.jpeg", "jpeg"},
      {"Photo.PNG", "[]", "Photo.PNG", "jpeg"},  // decoded as PNG, written as JPEG data
      {"archive.tar.png", R"([{"type":"convert","format":"bmp"}])", "archive.tar.bmp", "bmp"},
      {"x.png", R"([{"type":"compress","quality":40}])", "x.png", "png"},
      {"w.png", R"([{"type":"convert","format":"xyz"}])", "w.xyz", "jpeg"},
      {"e.png", R"([{"type":"convert","format":""}])", "e.", "jpeg"},
      {"two.png",
       R"([{"type":"strip_exif"},{"type":"convert","format":"png"},{"type":"convert","format":"bmp"}])",
       "two.png", "png"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, because the count of entries at the end of the loop would
    // otherwise include files of earlier cases.
    TempDir dir;
    std::string original = png_file(dir / c.input);
    ImageResult r = process_image(dir.text(c.input), chain(c.ops));
    ASSERT_FALSE(r.error.has_value()) << c.input << ": " << *r.error;
    EXPECT_EQ(r.original_path, dir.text(c.input));
    EXPECT_EQ(r.new_path, dir.text(c.output)) << c.input;
    std::string written = read_text(dir / c.output);
    EXPECT_EQ(kind_of(written), c.kind) << c.input;
    EXPECT_EQ(r.original_size, original.size()) << c.input;
    EXPECT_EQ(r.new_size, written.size()) << c.input;
    // The input is compared only when the output has another name, since otherwise it has been
    // overwritten on purpose. The std::string makes this a comparison of text; two `const char*`
    // would compare addresses.
    if (std::string(c.input) != c.output) {
      EXPECT_EQ(read_text(dir / c.input), original) << c.input;
    }
    // Nothing but the input and the output is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              std::string(c.input) == c.output ? 1 : 2)
        << c.input;
  }
}

TEST(ProcessImage, JpegQualityComesFromTheFirstQualityBearingOp) {
  struct Case {
    const char* ops;
    const char* output;
    int quality;
  };
  // The quality is looked up apart from the format. In the fourth case the first Convert gives the
  // name and the JPEG format, while the 30 comes from the later Convert to png, the first op to
  // carry a quality. Values are clamped to 1 to 100, so 0 gives 1. 4000000000 fits a u32 but not a
  // 32-bit int: narrowed first, it would usually become -294967296 and end at 1 instead of 100.
  const Case cases[] = {
      {R"([{"type":"convert","format":"jpeg"}])", "q.jpeg", 75},
      {R"([{"type":"compress","quality":40},{"type":"convert","format":"jpg","quality":90}])",
       "q.jpg", 40},
      {R"([{"type":"convert","format":"jpeg","quality":90},{"type":"compress","quality":40}])",
       "q.jpeg", 90},
      {R"([{"type":"convert","format":"jpeg"},{"type":"convert","format":"png","quality":30}])",
       "q.jpeg", 30},
      {R"([{"type":"compress","quality":0},{"type":"convert","format":"jpeg"}])", "q.jpeg", 1},
      {R"([{"type":"compress","quality":4000000000},{"type":"convert","format":"jpeg"}])", "q.jpeg",
       100},
      // Names other than "jpg" and "jpeg" get JPEG at 75 whatever the ops say.
      {R"([{"type":"compress","quality":10},{"type":"convert","format":"JPG"}])", "q.JPG", 75},
  };
  // The input is stored as PNG, which loses nothing, so process_image encodes the same pixels as
  // the encode_jpeg call below and the two files can be compared byte for byte.
  Raster img = patterned(Layout::Rgb8, 16, 16);
  for (const Case& c : cases) {
    TempDir dir;
    write_text(dir / "q.png", *encode_png(img));
    ImageResult r = process_image(dir.text("q.png"), chain(c.ops));
    ASSERT_FALSE(r.error.has_value()) << c.ops << ": " << *r.error;
    EXPECT_EQ(read_text(dir / c.output), *encode_jpeg(img, c.quality)) << c.ops;
  }
}

TEST(ProcessImage, AnEmptyChainRewritesAJpegInPlaceUprightAtQuality75) {
  TempDir dir;
  // Flat grey, 16 × 8 as stored. Orientation 6 asks for a quarter turn, so the upright picture is
  // 8 × 16.
  std::vector<std::uint8_t> samples(16 * 8 * 3, 128);
  write_text(dir / "p.jpg",
             write_jpeg(16, 8, JCS_RGB, 3, samples, exif_orientation_block(6, true)));
  ImageResult r = process_image(dir.text("p.jpg"), {});
  ASSERT_FALSE(r.error.has_value()) << *r.error;
  EXPECT_EQ(r.new_path, dir.text("p.jpg"));
  auto back = decode_image_file(dir / "p.jpg");
  ASSERT_TRUE(back);
  // The orientation was applied at decode, and the kept EXIF says so: a
  // second decode must not turn the pixels again.
  EXPECT_EQ(back->width(), 8u);
  EXPECT_EQ(back->height(), 16u);
  EXPECT_EQ(r.metadata, "kept");
  // Builds the expected picture by hand: decode the original, which turns it upright, encode at 75
  // and decode again. Pixels are compared, not files, because the processed file also carries the
  // kept EXIF block, which a plain encode_jpeg does not write.
  auto upright = decode_image(
      write_jpeg(16, 8, JCS_RGB, 3, samples, exif_orientation_block(6, true)), ImageFormat::Jpeg);
  auto again = decode_image(read_text(dir / "p.jpg"), ImageFormat::Jpeg);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width(), 8u);
  EXPECT_TRUE(std::ranges::equal(
      again->bytes(), decode_image(*encode_jpeg(*upright, 75), ImageFormat::Jpeg)->bytes()));
}

TEST(ProcessImage, AFormatThatIsOnlyReadIsNeverRewrittenUnderItsOwnName) {
  const fs::path formats = fs::path(PARVEX_TEST_DATA_DIR) / "formats";
  // One photo container and one raw sensor file, both readable but with no encoder to write them
  // back. Falling back to JPEG, as unknown names do, would here replace the original with other
  // data under its own name.
  for (const char* name : {"pattern.heic", "sensor.dng"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    fs::copy_file(formats / name, dir / name);
    const std::string original = read_text(dir / name);
    // Without a Convert the output would be the input's own name.
    ImageResult refused =
        process_image(dir.text(name), chain(R"([{"type":"resize","width":8,"keep_aspect":true}])"));
    ASSERT_TRUE(refused.error.has_value());
    // The message has to say both that the format can only be read and that a format conversion is
    // the way out, so both phrases are looked for.
    EXPECT_NE(refused.error->find("只能读取"), std::string::npos) << *refused.error;
    EXPECT_NE(refused.error->find("转格式"), std::string::npos) << *refused.error;
    EXPECT_EQ(read_text(dir / name), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // With one, the photo is read and written beside the original.
    ImageResult converted =
        process_image(dir.text(name), chain(R"([{"type":"convert","format":"jpeg"}])"));
    ASSERT_FALSE(converted.error.has_value()) << *converted.error;
    EXPECT_EQ(read_text(dir / name), original);
  }
}

TEST(ProcessImage, FailuresAreRecordsAndNeverDestroyTheInput) {
  TempDir dir;
  std::string original = png_file(dir / "in.png");
  // The bytes are a whole PNG, so the failure expected for this file comes from its missing
  // extension, not from its content.
  write_text(dir / "noext", original);
  struct Case {
    std::string input;
    std::string ops;
    std::string error;
  };
  // `error` is the start of the expected message, as what follows it may come from a decoder or
  // encoder. A crop that leaves no pixels, whether it starts outside the 6 × 4 picture or has
  // width 0, is reported as a save failure. The logo path goes through json_escaped because a path
  // may hold backslashes, which JSON would read as escapes.
  const Case cases[] = {
      {dir.text("noext"), "[]", "图片处理错误: 解码失败 " + dir.text("noext") + ": "},
      {dir.text("gone.jpg"), "[]",
       "图片处理错误: 解码失败 " + dir.text("gone.jpg") + ": " + parvex_test::missing_file_text()},
      {dir.text("in.png"), R"([{"type":"crop","x":200,"y":0,"width":5,"height":5}])",
       "图片处理错误: 保存失败: "},
      {dir.text("in.png"),
       R"([{"type":"crop","x":0,"y":0,"width":0,"height":5},{"type":"convert","format":"jpeg"}])",
       "图片处理错误: 保存失败: "},
      {dir.text("in.png"),
       std::string(R"([{"type":"image_watermark","image_path":")") +
           parvex_test::json_escaped(dir.text("logo.png")) +
           R"(","position":"center","opacity":1},{"type":"convert","format":"bmp"}])",
       "图片处理错误: 水印图片加载失败: " + parvex_test::missing_file_text()},
  };
  for (const Case& c : cases) {
    ImageResult r = process_image(c.input, chain(c.ops));
    EXPECT_EQ(r.original_path, c.input);
    ASSERT_TRUE(r.error.has_value()) << c.input << " " << c.ops;
    // Cuts the message to the length of the expected start before comparing; the full message is
    // printed on failure.
    EXPECT_EQ(r.error->substr(0, c.error.size()), c.error) << *r.error;
    EXPECT_FALSE(r.new_path.has_value());
    // A failed record has size 0 even where the input exists and was read, as in.png was.
    EXPECT_EQ(r.original_size, 0u);
    EXPECT_FALSE(r.new_size.has_value());
  }
  EXPECT_EQ(read_text(dir / "in.png"), original);
  EXPECT_FALSE(fs::exists(dir / "in.jpeg"));
  EXPECT_FALSE(fs::exists(dir / "in.bmp"));
  // Only in.png and noext remain, so no case left an output or a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(ProcessImage, OpsWhoseResultWouldPassTheDecodingLimitAreRefusedBeforeTheyRun) {
  // 512 MiB: 8192 × 16384 RGBA pixels, or 16384 × 16384 at two bytes.
  struct Case {
    // Size and bytes per pixel of the picture that goes into the op, not of its result.
    std::uint32_t w, h;
    std::size_t pixel_bytes;
    const char* op;
    const char* complaint;  // "" when the op fits
  };
  // With keep_aspect the result is worked out before it is measured: 640 × 480 fitted into 99999
  // gives a height of 99999 × 480 / 640 = 74999.25, reported as 74999. The limit itself still
  // fits: 8192 × 16384 × 4 is exactly 512 MiB, which also lets the image watermark on a grey
  // picture through. A 16384 × 16384 grey picture takes 256 MiB but 1 GiB as RGBA, so the painting
  // ops are refused. A border of width 0 paints nothing and needs no copy.
  const Case cases[] = {
      {640, 480, 3, R"({"type":"resize","width":99999,"height":99999,"keep_aspect":true})",
       "改尺寸: 99999 × 74999 像素的结果超出 512 MiB 的处理上限"},
      {640, 480, 3, R"({"type":"resize","width":99999,"height":99999,"keep_aspect":false})",
       "改尺寸: 99999 × 99999 像素的结果超出 512 MiB 的处理上限"},
      {640, 480, 3, R"({"type":"resize","width":1920,"height":null,"keep_aspect":true})", ""},
      // Exactly at the limit fits; one row more does not.
      {100, 100, 4, R"({"type":"resize","width":8192,"height":16384,"keep_aspect":false})", ""},
      {100, 100, 4, R"({"type":"resize","width":8192,"height":16385,"keep_aspect":false})",
       "改尺寸: 8192 × 16385 像素的结果超出 512 MiB 的处理上限"},
      // Swapping the sides fits: the cheaper pass order goes through a
      // 100 × 100 intermediate, not a 100000 × 100000 one.
      {100000, 100, 1, R"({"type":"resize","width":100,"height":100000,"keep_aspect":false})", ""},
      // Unchanged sizes make nothing new.
      {20000, 20000, 1, R"({"type":"resize","width":null,"height":null,"keep_aspect":true})", ""},
      // Painting ops work on an 8-bit RGBA copy: a large grey picture grows fourfold.
      {16384, 16384, 1, R"({"type":"border","width":4,"color":"#fff"})",
       "边框: 16384 × 16384 像素的结果超出 512 MiB 的处理上限"},
      {16384, 16384, 1, R"({"type":"border","width":0,"color":"#fff"})", ""},
      {16384, 16384, 1, R"({"type":"round_corner","radius":20})",
       "圆角: 16384 × 16384 像素的结果超出 512 MiB 的处理上限"},
      {16384, 16384, 1,
       R"({"type":"watermark","text":"x","font_size":24,"color":"#fff","position":"center"})",
       "加水印: 16384 × 16384 像素的结果超出 512 MiB 的处理上限"},
      {8192, 16384, 1,
       R"({"type":"image_watermark","image_path":"/logo.png","position":"center","opacity":1})",
       ""},
      // Quarter turns and crops never grow.
      {16384, 16384, 2, R"({"type":"rotate","degrees":90})", ""},
      {16384, 16384, 2, R"({"type":"crop","x":0,"y":0,"width":99999,"height":99999})", ""},
  };
  for (const Case& c : cases) {
    auto ops = chain(std::string("[") + c.op + "]");
    // Stops before `ops[0]` if the chain did not decode to exactly one op.
    ASSERT_EQ(ops.size(), 1u) << c.op;
    auto complaint = op_over_limit(c.w, c.h, c.pixel_bytes, ops[0]);
    // An empty optional and an empty expected text both mean that the op fits.
    EXPECT_EQ(complaint.value_or(""), c.complaint) << c.op;
  }
}

TEST(ProcessImage, AnOversizedResultFailsItsFileAndLeavesTheInputAsItWas) {
  TempDir dir;
  std::string original = png_file(dir / "in.png", 64, 48);
  // No Convert, so the output path is the input itself. The refusal has to come before anything is
  // written, or the original would be lost.
  ImageResult r = process_image(
      dir.text("in.png"),
      chain(R"([{"type":"resize","width":99999,"height":99999,"keep_aspect":false}])"));
  EXPECT_EQ(r.error, "图片处理错误: 改尺寸: 99999 × 99999 像素的结果超出 512 MiB 的处理上限");
  EXPECT_FALSE(r.new_path);
  EXPECT_EQ(read_text(dir / "in.png"), original);
}

TEST(Thumbnail, IsASmallJpegOfThePictureWithTheFilesOwnSize) {
  TempDir dir;
  // 300 × 200, left half transparent red, right half opaque blue.
  Raster img = Raster::make(Layout::Rgba8, 300, 200);
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 300; ++x) {
      std::uint8_t* p = img.row8(y) + x * 4;
      p[0] = x < 150 ? 255 : 0;
      p[2] = x < 150 ? 0 : 255;
      p[3] = x < 150 ? 0 : 255;
    }
  write_text(dir / "pic.png", *encode_png(img));
  write_text(dir / "photo.jpg", *encode_jpeg(patterned(Layout::Rgb8, 400, 100), 90));

  // 64 bounds the longer side: 300 columns become 64, and 200 × 64 / 300 = 42.67 rows come out as
  // 42. The width and height returned beside the JPEG are those of the file, not of the thumbnail.
  auto thumb = make_thumbnail(dir.text("pic.png"), 64);
  ASSERT_TRUE(thumb) << thumb.error();
  EXPECT_EQ(thumb->width, 300u);
  EXPECT_EQ(thumb->height, 200u);
  Raster small = decode_or_fail(thumb->jpeg, ImageFormat::Jpeg);
  EXPECT_EQ(small.width(), 64u);
  EXPECT_EQ(small.height(), 42u);
  // Transparent parts show white, not the red hidden under alpha 0.
  EXPECT_GT(px(small, 2, 20)[1], 230);
  // The opaque half must stay blue: little red, strong blue. The bounds are loose because JPEG
  // changes the values a little.
  EXPECT_LT(px(small, 60, 20)[0], 40);
  EXPECT_GT(px(small, 60, 20)[2], 200);

  auto photo = make_thumbnail(dir.text("photo.jpg"), 50);
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_EQ(photo->width, 400u);
  EXPECT_EQ(photo->height, 100u);
  Raster photo_small = decode_or_fail(photo->jpeg, ImageFormat::Jpeg);
  // Reduced by 1/8 while decoding; libjpeg rounds 12.5 rows up.
  EXPECT_EQ(photo_small.width(), 50u);
  EXPECT_EQ(photo_small.height(), 13u);

  write_text(dir / "broken.png", "not a png");
  auto broken = make_thumbnail(dir.text("broken.png"), 64);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("图片处理错误: 解码失败 " + dir.text("broken.png") + ": "))
      << broken.error();
}

// Something like a photograph: soft shapes, a few hard edges and film
// grain, `w` × `h` RGB.
std::vector<std::uint8_t> photo_samples(std::uint32_t w, std::uint32_t h) {
  // Samples are interleaved RGB. The count is widened to size_t first, so that it is not worked
  // out in 32 bits.
  std::vector<std::uint8_t> samples(std::size_t{w} * h * 3);
  std::uint32_t seed = 7;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // A small generator with a fixed seed, relying on unsigned wrap-around. Each call gives
        // the same picture, which the reduced-decode test needs: it builds the plain and the
        // turned photo in separate calls and holds the result to a fixed threshold.
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte, 0 to 255, and maps it to -4 to 4. The high bits are used because the
        // low bits of such a generator repeat after short periods.
        double grain = static_cast<double>(seed >> 24) / 255.0 * 8 - 4;
        // Each channel has its own wavelength (37, 48 and 59), so the picture is coloured, not
        // grey. The waves span 10 to 210; with the edge and the grain the sum stays within 6 to
        // 249, so the clamp below flattens nothing at these amplitudes.
        double soft = 110 + 60 * std::sin(x / (37.0 + 11 * c)) * std::cos(y / 53.0) +
                      40 * std::sin((x + 2 * y) / 211.0);
        // The integer divisions cut the picture into tiles of 97 × 131. A tile is 35 brighter when
        // the sum of its column and row numbers divides by 3: tile (0, 0) is, (1, 0) is not, (1,
        // 2) is.
        double edge = ((x / 97 + y / 131) % 3 == 0) ? 35 : 0;
        samples[(std::size_t{y} * w + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(soft + edge + grain, 0.0, 255.0));
      }
  return samples;
}

// Peak signal-to-noise ratio in decibels over the raw bytes; higher means closer. Both rasters
// must have the same size and layout: the EXPECTs do not stop the function, and the loop indexes
// `b` by the length of `a`. The caller therefore asserts the sizes first.
double psnr(const Raster& a, const Raster& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  double sum = 0;
  for (std::size_t i = 0; i < a.bytes().size(); ++i) {
    double d = double(a.bytes()[i]) - double(b.bytes()[i]);
    sum += d * d;
  }
  double mse = sum / static_cast<double>(a.bytes().size());
  // Equal pictures would divide by zero, so they count as infinitely close and pass any threshold.
  // The 40 dB asked for below means a mean squared error of at most 255 × 255 / 10000, about 6.5,
  // or some 2.5 levels per sample.
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// A JPEG shrunk by half or more is decoded reduced (1/2, 1/4, 1/8) and
// resampled the rest of the way: the output has the size worked out on the
// full image and stays within 40 dB of resampling the full decode. A
// smaller shrink, or a chain whose first pixel op is not the Resize, takes
// the full path exactly.
TEST(ProcessImage, AJpegShrunkByHalfOrMoreIsDecodedReducedWithinFortyDecibels) {
  TempDir dir;
  constexpr std::uint32_t kW = 1601, kH = 1203;  // odd, so reduced sides round up
  const std::string turned = exif_orientation_block(6, false);
  struct Case {
    // `upright_turned` picks the photo with orientation 6, and `exact` asks for equal pixels
    // instead of 40 dB.
    const char* ops;
    bool upright_turned;
    bool exact;
  };
  // Widths of 790, 399 and 150 out of 1601 leave room for a decode at 1/2 (801 columns), 1/4 (401)
  // and 1/8 (201). In the turned photo the stored width of 1601 is the upright height, so 390 rows
  // must be measured against that side. The leading strip_exif touches no pixels and must not
  // prevent the shortcut. 1000 is more than half of 1601, and a rotation comes first in the last
  // case, so both take the full path.
  const Case cases[] = {
      {R"([{"type":"resize","width":790,"keep_aspect":true},{"type":"convert","format":"png"}])",
       false, false},
      {R"([{"type":"strip_exif"},{"type":"resize","width":399,"height":300,"keep_aspect":false},{"type":"convert","format":"png"}])",
       false, false},
      {R"([{"type":"resize","width":150,"keep_aspect":true},{"type":"convert","format":"png"}])",
       false, false},
      {R"([{"type":"resize","height":390,"keep_aspect":true},{"type":"convert","format":"png"}])",
       true, false},
      {R"([{"type":"resize","width":1000,"keep_aspect":true},{"type":"convert","format":"png"}])",
       false, true},
      {R"([{"type":"rotate","degrees":180},{"type":"resize","width":300,"keep_aspect":true},{"type":"convert","format":"png"}])",
       false, true},
  };
  const std::string photo = write_jpeg(kW, kH, JCS_RGB, 3, photo_samples(kW, kH), "", 92);
  const std::string photo_turned =
      write_jpeg(kW, kH, JCS_RGB, 3, photo_samples(kW, kH), turned, 92);
  for (const Case& c : cases) {
    write_text(dir.path() / "p.jpg", c.upright_turned ? photo_turned : photo);
    std::vector<ImageOp> ops = chain(c.ops);
    // The full path: decode in full, then every op as it stands.
    Raster want = decode_or_fail(c.upright_turned ? photo_turned : photo, ImageFormat::Jpeg);
    // Replays just Resize and Rotate, since the other ops in the table leave the pixels alone. A
    // case with another pixel op needs its branch here, or `want` would be wrong.
    for (const ImageOp& op : ops) {
      if (auto* r = std::get_if<Resize>(&op))
        want = resize(std::move(want), r->width, r->height,
                      r->keep_aspect ? Aspect::Keep : Aspect::Stretch);
      else if (auto* t = std::get_if<Rotate>(&op))
        want = rotate(std::move(want), t->degrees);
    }
    ImageResult r = process_image(dir.text("p.jpg"), ops);
    ASSERT_FALSE(r.error) << *r.error;
    // The output is PNG, so no second lossy step adds to the difference being measured.
    Raster got = decode_or_fail(read_text(dir.path() / "p.png"), ImageFormat::Png);
    ASSERT_EQ(got.width(), want.width()) << c.ops;
    ASSERT_EQ(got.height(), want.height()) << c.ops;
    if (c.exact)
      EXPECT_TRUE(same_pixels(got, want)) << c.ops;
    else
      EXPECT_GE(psnr(got, want), 40.0) << c.ops;
  }
}

TEST(ProcessImage, AnOutputThatCannotReplaceItsTargetFailsToSaveAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string original = png_file(dir / "in.png");
  // A file cannot replace a folder, so the final step fails after the picture has been decoded and
  // encoded.
  fs::create_directory(dir / "in.bmp");  // a folder where the output should go
  ImageResult r =
      process_image(dir.text("in.png"), chain(R"([{"type":"convert","format":"bmp"}])"));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(*r.error, "图片处理错误: 保存失败: " + parvex_test::folder_in_the_way_text());
  EXPECT_EQ(read_text(dir / "in.png"), original);
  EXPECT_TRUE(fs::is_directory(dir / "in.bmp"));
  // The input and the blocking folder are all that remains, so the temporary output was removed
  // after the failure.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(ProcessImage, TheSecondInputToReachAnOutputPathFails) {
  TempDir dir;
  png_file(dir / "a.png", 6, 4);
  write_text(dir / "a.jpg", *encode_jpeg(patterned(Layout::Rgb8, 3, 3), 90));
  auto ops = chain(R"([{"type":"convert","format":"jpeg"}])");
  // The claims outlive the single calls: each process_image call given this object sees which
  // output paths earlier calls have taken. Without sharing it, the second file would silently
  // overwrite the first one's output.
  OutputClaims claims;
  // Both inputs lead to a.jpeg. Their widths differ, 6 against 3, so the width of the written file
  // later tells whose picture it is.
  ImageResult first = process_image(dir.text("a.png"), ops, claims);
  ImageResult second = process_image(dir.text("a.jpg"), ops, claims);
  ASSERT_FALSE(first.error.has_value()) << *first.error;
  EXPECT_EQ(second.error,
            "图片处理错误: 保存失败: 输出路径与本批次其他文件相同: " + dir.text("a.jpeg"));
  EXPECT_EQ(decode_image_file(dir / "a.jpeg")->width(), 6u);  // the first one's picture
  // The same path spelt differently is the same output.
  ImageResult third = process_image(dir.path().string() + "/./a.png", ops, claims);
  EXPECT_TRUE(third.error.has_value());
}

TEST(ImageRun, ThreadCountLeavesTwoProcessorsFreeUnlessOverridden) {
  struct Case {
    std::optional<unsigned> logical;
    std::optional<std::string> env;
    unsigned expected;
  };
  // Without an override the count is the number of processors less two, but at least 1: 8 gives 6,
  // and 3, 2 and 1 all give 1. An unknown number gives 2. The override must be a whole positive
  // number with nothing around it; "0", "-2", "2x", "" and " 3" are ignored and the usual rule
  // applies. It is not capped by the processors, so "16" holds even on one.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 2},
      {1, std::nullopt, 1},
      {2, std::nullopt, 1},
      {3, std::nullopt, 1},
      {4, std::nullopt, 2},
      {8, std::nullopt, 6},
      {8, "3", 3},
      {1, "16", 16},
      {8, "0", 6},
      {8, "-2", 6},
      {8, "two", 6},
      {8, "2x", 6},
      {8, "", 6},
      {std::nullopt, " 3", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image_thread_count(c.logical, c.env), c.expected)
        << c.logical.value_or(0) << " / " << c.env.value_or("unset");
}

TEST(ImageRun, FilesAreCutIntoConsecutiveSlices) {
  struct Case {
    std::size_t files;
    unsigned threads;
    std::vector<std::size_t> sizes;
  };
  // The slice length is files divided by threads, rounded up, and the last slice takes what is
  // left: 10 files on 3 threads give 4, 4 and 2. More threads than files give slices of one and no
  // empty ones, no files give no slices, and 0 threads count as one.
  const Case cases[] = {
      {0, 4, {}},  {3, 6, {1, 1, 1}}, {10, 5, {2, 2, 2, 2, 2}}, {10, 3, {4, 4, 2}},
      {7, 1, {7}}, {2, 0, {2}},       {5, 2, {3, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> files(c.files);
    for (std::size_t i = 0; i < c.files; ++i)
      files[i] = std::to_string(i);
    auto slices = image_slices(files, c.threads);
    std::vector<std::size_t> sizes;
    std::size_t next = 0;
    for (auto s : slices) {
      sizes.push_back(s.size());
      // Compares addresses, not text: the slices are views into `files`, which must therefore
      // outlive them and stay unchanged while they are in use.
      EXPECT_EQ(s.data(), files.data() + next);  // consecutive, in order
      next += s.size();
    }
    EXPECT_EQ(sizes, c.sizes) << c.files << " files, " << c.threads << " threads";
  }
}

class ImageRunThreads : public ::testing::Test {
 protected:
  // Fixes the worker count, so these tests run on three threads whatever machine they are on.
  // TearDown removes the variable again, because it belongs to the whole process and would reach
  // later tests.
  void SetUp() override { parvex_test::set_env_var("PARVEX_IMAGE_THREADS", "3"); }
  void TearDown() override { parvex_test::unset_env_var("PARVEX_IMAGE_THREADS"); }
};

TEST_F(ImageRunThreads, ResultsComeInInputOrderAndWrittenFilesAreRecordedForUndo) {
  TempDir dir;
  std::vector<std::string> files;
  // Seven files on three threads are cut into slices of 3, 3 and 1. The missing file ends the
  // first slice, so its failure must neither stop the others nor shift their results.
  for (const char* name : {"1.png", "2.png", "missing.png", "4.png", "5.png", "6.png", "7.png"}) {
    if (std::string(name) != "missing.png")
      png_file(dir / name);
    files.push_back(dir.text(name));
  }
  undo::UndoState undo_state;
  auto results =
      execute_image_ops(files, chain(R"([{"type":"convert","format":"bmp"}])"), undo_state);
  ASSERT_EQ(results.size(), files.size());
  std::string expected_record = "image_process";
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(results[i].original_path, files[i]);
    bool missing = files[i].ends_with("missing.png");
    EXPECT_EQ(results[i].error.has_value(), missing) << files[i];
    if (missing)
      continue;
    // Drops the three letters "png" and keeps the dot before them.
    std::string out = files[i].substr(0, files[i].size() - 3) + "bmp";
    EXPECT_EQ(results[i].new_path, out);
    EXPECT_EQ(kind_of(read_text(out)), "bmp");
    // Builds the record as one line: the name, a space, then the pairs separated by " | ". The
    // text ends with "process" only until the first pair is added, which is how the separator is
    // chosen. The missing file was skipped above, as just the written files belong in the record.
    expected_record +=
        (expected_record.ends_with("process") ? " " : " | ") + files[i] + " → " + out;
  }
  // The whole batch makes one undo record, not one per file.
  EXPECT_EQ(undo_state.lock()->size(), 1u);
  EXPECT_EQ(parvex_test::last_undo_record(undo_state), expected_record);
}

TEST_F(ImageRunThreads, OutputCollisionsAcrossWorkersLeaveExactlyOneWriter) {
  TempDir dir;
  png_file(dir / "a.png");
  png_file(dir / "a.tif.png");
  write_text(dir / "a.jpg", *encode_jpeg(patterned(Layout::Rgb8, 3, 3), 90));
  // Three files on three workers means one each, so a.png and a.jpg compete for a.jpeg at the same
  // time. The third becomes a.tif.jpeg and collides with neither.
  std::vector<std::string> files = {dir.text("a.png"), dir.text("a.jpg"), dir.text("a.tif.png")};
  undo::UndoState undo_state;
  auto results =
      execute_image_ops(files, chain(R"([{"type":"convert","format":"jpeg"}])"), undo_state);
  ASSERT_EQ(results.size(), 3u);
  int failures = 0;
  // Which of the two wins depends on timing, so the failures are counted and no particular index
  // is expected to fail.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!results[i].error)
      continue;
    ++failures;
    EXPECT_EQ(*results[i].error,
              "图片处理错误: 保存失败: 输出路径与本批次其他文件相同: " + dir.text("a.jpeg"));
  }
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(results[2].error.has_value());
  // Two files in the record: the winner of a.jpeg and a.tif.jpeg. The file that lost must not be
  // listed, since it wrote nothing to undo.
  EXPECT_EQ(undo::list_undo(undo_state).front().file_count, 2u);
}

TEST(ImageRun, NothingIsRecordedWhenNoFileWasWritten) {
  TempDir dir;
  undo::UndoState undo_state;
  // An empty list of files is valid and gives an empty list of results.
  EXPECT_TRUE(execute_image_ops({}, {}, undo_state).empty());
  std::vector<std::string> files = {dir.text("gone.png"), dir.text("gone.jpg")};
  auto results = execute_image_ops(files, {}, undo_state);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].error && results[1].error);
  EXPECT_TRUE(undo::list_undo(undo_state).empty());
}

// Every file of a folder with its bytes, to see that nothing changed.
std::vector<std::pair<std::string, std::string>> folder_contents(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    out.emplace_back(entry.path().string(),
                     entry.is_regular_file() ? read_text(entry.path()) : std::string("<dir>"));
  // Directory iteration has no fixed order, so the entries are sorted; otherwise two equal folders
  // could compare as different.
  std::ranges::sort(out);
  return out;
}

// One worker, so that which of two inputs claims a shared output first is
// the same in a preview and in the run.
class OneImageThread : public ::testing::Test {
 protected:
  void SetUp() override { parvex_test::set_env_var("PARVEX_IMAGE_THREADS", "1"); }
  void TearDown() override { parvex_test::unset_env_var("PARVEX_IMAGE_THREADS"); }
};

TEST_F(OneImageThread, APreviewReportsWhatTheRunWillDoAndMeetWithoutWritingAnything) {
  // Stands in the table for a path that is not known yet: each case makes its own folder, and the
  // loop then puts the path of a file that does not exist there in its place.
  const std::string none = "NONE";
  struct Case {
    const char* what;
    std::string ops;
  };
  const Case cases[] = {
      {"a crop outside the picture", R"([{"type":"crop","x":100,"y":100,"width":5,"height":5}])"},
      {"a font far too large",
       R"([{"type":"watermark","text":"x","font_size":100000,"color":"#FFFFFF80","position":"center"}])"},
      {"a watermark picture that is not there",
       R"([{"type":"image_watermark","image_path":"NONE","position":"center","opacity":0.5}])"},
      {"a resize and a conversion",
       R"([{"type":"resize","width":3,"height":null,"keep_aspect":true},)"
       R"({"type":"convert","format":"bmp","quality":85}])"},
      {"two inputs reaching one output", R"([{"type":"convert","format":"png","quality":85}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    png_file(dir / "a.png", 6, 4);
    png_file(dir / "b.png", 8, 8);
    write_text(dir / "b.bmp", *encode_bmp(patterned(Layout::Rgb8, 5, 5)));
    write_text(dir / "not-a-picture.png", "hello");
    std::string ops = c.ops;
    if (auto at = ops.find(none); at != std::string::npos)
      ops.replace(at, none.size(), parvex_test::json_escaped(dir.text("none.png")));
    std::vector<ImageOp> chain_ops = chain(ops);
    // b.bmp comes before b.png, and both lead to b.png when converted to png. With one worker
    // b.bmp claims the output first, in the preview as in the run. The text file posing as a PNG
    // adds a decoding failure to each case.
    std::vector<std::string> files = {dir.text("a.png"), dir.text("not-a-picture.png"),
                                      dir.text("b.bmp"), dir.text("b.png")};
    // The order matters: take the snapshot, preview, compare, and only then run. The run changes
    // the folder, so a preview made after it would look at other inputs.
    auto before = folder_contents(dir.path());
    std::vector<ImageResult> preview = preview_image_ops(files, chain_ops);
    EXPECT_EQ(folder_contents(dir.path()), before) << "the preview wrote something";
    // The run then meets exactly what the preview said, file by file.
    undo::UndoState undo_state;
    std::vector<ImageResult> run = execute_image_ops(files, chain_ops, undo_state);
    // Whole records are compared, including the output's size in bytes and the error texts, so the
    // preview has to reach the same results as the real run and not merely estimate them.
    EXPECT_EQ(preview, run);
  }
}

TEST(ImagePreview, NamesTheOutputItsFormatAndPixelSizeOrAMissingFile) {
  TempDir dir;
  png_file(dir / "a.png", 6, 4);
  std::vector<std::string> files = {dir.text("gone.png"), dir.text("a.png")};
  auto results = preview_image_ops(
      files, chain(R"([{"type":"rotate","degrees":90},{"type":"convert","format":"jpeg"}])"));
  ASSERT_EQ(results.size(), 2u);
  // A preview has its own short text for a missing file, without the path or the system's message
  // that process_image gives. For that reason the comparison of preview and run above uses no
  // missing input.
  EXPECT_EQ(results[0].error, "图片处理错误: 文件不存在");
  EXPECT_EQ(results[1].error, std::nullopt);
  EXPECT_EQ(results[1].new_path, dir.text("a.jpeg"));
  EXPECT_EQ(results[1].format, "jpeg");
  // The 6 × 4 input turned by 90 degrees: the sizes are those after the ops, not those of the
  // input.
  EXPECT_EQ(results[1].width, 4u);
  EXPECT_EQ(results[1].height, 6u);
  EXPECT_GT(results[1].new_size.value_or(0), 0u);
  EXPECT_FALSE(fs::exists(dir / "a.jpeg"));
}

}  // namespace
}  // namespace parvex_lib::image
