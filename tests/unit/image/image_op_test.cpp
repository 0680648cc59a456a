// Reading image ops from JSON, and the result record's JSON form.

#include <gtest/gtest.h>

#include "image/image.hpp"

namespace parvex_lib::image {
namespace {

// Parses `text` and passes the document to decode_image_op, whose failure comes back to the caller
// unchecked. The text must be well-formed JSON: EXPECT_TRUE records a parse failure but does not
// return, and the next line dereferences the document. That document is destroyed on return, so
// the decoded op must not point into it.
json::Result<ImageOp> op(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return decode_image_op(*doc);
}

TEST(ImageOpDecoding, EveryKindReadsItsFieldsAndIgnoresOthers) {
  // A left-out width or height stays an empty optional, not 0, which keeps "not given" apart from
  // a number. The unknown member is skipped whatever its shape, here an array.
  auto resize = op(R"({"type":"resize","keep_aspect":true,"extra":[1]})");
  ASSERT_TRUE(resize) << resize.error().message;
  const auto& r = std::get<Resize>(*resize);
  EXPECT_FALSE(r.width.has_value());
  EXPECT_FALSE(r.height.has_value());
  EXPECT_TRUE(r.keep_aspect);

  // A null height reads the same as one left out. "type" stands last here, so decoding must not
  // depend on seeing it before the fields it governs.
  auto resize2 = op(R"({"width":1920,"height":null,"keep_aspect":false,"type":"resize"})");
  ASSERT_TRUE(resize2);
  EXPECT_EQ(std::get<Resize>(*resize2).width, 1920u);
  EXPECT_FALSE(std::get<Resize>(*resize2).height.has_value());
  EXPECT_FALSE(std::get<Resize>(*resize2).keep_aspect);

  auto convert = op(R"({"type":"convert","format":"png"})");
  ASSERT_TRUE(convert);
  EXPECT_EQ(std::get<Convert>(*convert).format, "png");
  EXPECT_FALSE(std::get<Convert>(*convert).quality.has_value());
  // 4294967295 is 2^32 - 1, the largest u32. The next number up, 4294967296, is refused as a
  // resize width in the error table below.
  EXPECT_EQ(
      std::get<Convert>(*op(R"({"type":"convert","format":"jpeg","quality":4294967295})")).quality,
      4294967295u);

  EXPECT_EQ(std::get<Compress>(*op(R"({"type":"compress","quality":40})")).quality, 40u);
  // 89.5 and -90 have exact float forms, so plain equality holds. A value such as 0.1 would need a
  // tolerance or a float literal.
  EXPECT_EQ(std::get<Rotate>(*op(R"({"type":"rotate","degrees":89.5})")).degrees, 89.5f);
  EXPECT_EQ(std::get<Rotate>(*op(R"({"type":"rotate","degrees":-90})")).degrees, -90.0f);
  EXPECT_TRUE(std::holds_alternative<StripExif>(*op(R"({"type":"strip_exif","x":1})")));

  auto wm = op(
      R"({"type":"watermark","text":"水印","font_size":24,"color":"#FFFFFF80","position":"tile"})");
  ASSERT_TRUE(wm);
  EXPECT_EQ(std::get<Watermark>(*wm).text, "水印");
  EXPECT_EQ(std::get<Watermark>(*wm).font_size, 24u);
  EXPECT_EQ(std::get<Watermark>(*wm).color, "#FFFFFF80");
  EXPECT_EQ(std::get<Watermark>(*wm).position, "tile");

  // The opacity is written as the integer 1 and must still read as the float 1.0.
  auto iwm = op(
      R"({"type":"image_watermark","image_path":"/a/logo.png","position":"center","opacity":1})");
  ASSERT_TRUE(iwm);
  EXPECT_EQ(std::get<ImageWatermark>(*iwm).image_path, "/a/logo.png");
  EXPECT_EQ(std::get<ImageWatermark>(*iwm).opacity, 1.0f);

  EXPECT_EQ(std::get<RoundCorner>(*op(R"({"type":"round_corner","radius":20})")).radius, 20u);
  auto border = op(R"({"type":"border","width":4,"color":"#22D3EE"})");
  EXPECT_EQ(std::get<Border>(*border).width, 4u);
  EXPECT_EQ(std::get<Border>(*border).color, "#22D3EE");
  auto crop = op(R"({"type":"crop","x":1,"y":2,"width":3,"height":4})");
  const auto& c = std::get<Crop>(*crop);
  // Four different values, so that two swapped fields would show.
  EXPECT_EQ((std::vector<std::uint32_t>{c.x, c.y, c.width, c.height}),
            (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST(ImageOpDecoding, ErrorsUseTheReadersWords) {
  // Each pair is an input and its whole message, compared word for word and without a position.
  // The tag is settled before the other fields: an object holding just keep_aspect complains about
  // `type`. The tag is also case-sensitive, so `Resize` is an unknown variant.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `type`"},
      {R"({"keep_aspect":true})", "missing field `type`"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum ImageOp"},
      {R"([])", "invalid type: sequence, expected internally tagged enum ImageOp"},
      {R"({"type":"Resize"})",
       "unknown variant `Resize`, expected one of `resize`, `convert`, `compress`, `rotate`, "
       "`strip_exif`, `watermark`, `image_watermark`, `round_corner`, `border`, `crop`"},
      {R"({"type":"resize"})", "missing field `keep_aspect`"},
      {R"({"type":"resize","width":-1,"keep_aspect":true})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"resize","width":4294967296,"keep_aspect":true})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"resize","width":1.5,"keep_aspect":true})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"resize","keep_aspect":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"convert","quality":80})", "missing field `format`"},
      {R"({"type":"convert","format":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"compress"})", "missing field `quality`"},
      {R"({"type":"rotate","degrees":"90"})", "invalid type: string \"90\", expected f32"},
      {R"({"type":"watermark","text":"a","font_size":24,"color":"#fff"})",
       "missing field `position`"},
      {R"({"type":"image_watermark","image_path":"a.png","position":"center"})",
       "missing field `opacity`"},
      {R"({"type":"round_corner","radius":null})", "invalid type: null, expected u32"},
      {R"({"type":"border","width":4})", "missing field `color`"},
      {R"({"type":"crop","x":0,"y":0,"width":1})", "missing field `height`"},
  };
  for (auto [text, message] : cases) {
    // The ASSERT ends the test on an input that is wrongly accepted, because the next line reads
    // an error that a success does not have. A wrong message only fails its own case, and the loop
    // goes on.
    auto r = op(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

// A second "type" used to be ignored here, while rules and file operations
// refused it; every tagged record now refuses it in the same words.
TEST(ImageOpDecoding, ASecondTypeIsRefused) {
  // The column is that of the closing quote of the second key. In the first text the brace is
  // column 1, the first key 2 to 7, the colon 8, the value 9 to 20, the comma 21 and the second
  // key 22 to 27. The last case also holds the unknown variant `blur`, and the duplicate must win
  // over it.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"strip_exif","type":"strip_exif"})",
       "duplicate field `type` at line 1 column 27"},
      {R"({"type":"resize","keep_aspect":true,"type":"crop"})",
       "duplicate field `type` at line 1 column 42"},
      {R"({"type":"blur","type":"rotate","degrees":90})",
       "duplicate field `type` at line 1 column 21"},
  };
  for (auto [text, message] : cases) {
    auto r = op(text);
    ASSERT_FALSE(r.has_value()) << text;
    // Uses display with the source text, not the bare message, because the expected words include
    // the line and column.
    EXPECT_EQ(r.error().display(text), message) << text;
  }
}

TEST(ImageOpDecoding, AChainFailsOnItsFirstBadOp) {
  auto ok = decode_image_chain(
      *json::parse(R"([{"type":"strip_exif"},{"type":"compress","quality":1}])"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_TRUE(decode_image_chain(*json::parse("[]"))->empty());
  // Both the second and the third op are unknown. The error must name `blur`, which shows that
  // decoding stops at the first bad op. The message is searched, not compared whole, so it may say
  // more around those words.
  auto bad =
      decode_image_chain(*json::parse(R"([{"type":"strip_exif"},{"type":"blur"},{"type":"x"}])"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("unknown variant `blur`"), std::string::npos);
  EXPECT_FALSE(decode_image_chain(*json::parse("{}")));
}

TEST(ImageResultJson, MembersInOrderWithNulls) {
  json::Writer w;
  // The second record leaves out its last four members, so they are empty optionals and must be
  // written as null, not dropped. The whole text is compared: adjacent literals join into one line
  // without spaces, which fixes the member order, the compact form and the unescaped Chinese text.
  write_image_results(
      w, std::vector<ImageResult>{
             {"/a/x.png", "/a/x.jpeg", std::nullopt, 120, 80, "jpeg", 640, 480, "kept"},
             {"/a/y.png", std::nullopt, "图片处理错误: 保存失败: e", 0, std::nullopt}});
  EXPECT_EQ(
      w.take(),
      R"([{"original_path":"/a/x.png","new_path":"/a/x.jpeg","error":null,"original_size":120,"new_size":80,)"
      R"("format":"jpeg","width":640,"height":480,"metadata":"kept"},)"
      R"({"original_path":"/a/y.png","new_path":null,"error":"图片处理错误: 保存失败: e","original_size":0,"new_size":null,)"
      R"("format":null,"width":null,"height":null,"metadata":null}])");
}

}  // namespace
}  // namespace parvex_lib::image
