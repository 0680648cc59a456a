// Reading the operation chain from JSON, and writing result records.

#include <array>

#include "image/image.hpp"

namespace parvex_lib::image {
namespace {

// Turns JSON into typed operations for the image pipeline and turns its result records back into
// JSON. A chain is read element by element: the "type" tag selects a row of kKinds, that row's
// decoder lists the fields it wants, and the filled struct is wrapped as an ImageOp. Small
// adapters give each field decoder the one-argument shape that the field tables take. Values are
// checked here for JSON type and integer range only; whether they suit a picture is settled when
// the chain runs.
json::Result<std::uint32_t> u32(const json::Value& v) {
  return json::decode_u32(v);
}
json::Result<std::string> text(const json::Value& v) {
  return json::decode_string(v);
}
json::Result<bool> flag(const json::Value& v) {
  return json::decode_bool(v);
}
json::Result<std::optional<std::uint32_t>> maybe_u32(const json::Value& v) {
  return json::decode_optional<std::uint32_t>(v, json::decode_u32);
}
// Any JSON number, held in single precision.
json::Result<float> f32(const json::Value& v) {
  // Tested first so that a non-number is reported as a mismatch with "f32", the type the field
  // really has.
  if (!v.is_number())
    return std::unexpected(json::invalid_type(v, "f32"));
  return static_cast<float>(TRY(json::decode_f64(v)));
}

// Marks a field that may be missing from the object; a field without it is required.
constexpr auto kOptional = json::Presence::Optional;

// Passes a decoding error on unchanged and wraps a success in the variant, so T must be one of
// ImageOp's alternatives.
template <class T>
json::Result<ImageOp> as_op(json::Result<T> r) {
  return ImageOp{TRY(std::move(r))};
}

// Callers spell out T and N because a braced list cannot deduce them. N has to follow the number
// of fields listed: a longer list does not compile. The span views the caller's temporary array,
// which lives until the call returns.
template <class T, std::size_t N>
json::Result<ImageOp> record(const json::Value& v, std::string_view name,
                             const std::array<json::Field<T>, N>& fields) {
  return as_op(json::decode_record<T>(v, name, std::span<const json::Field<T>>(fields)));
}

using json::field;

// keep_aspect must be present even though the struct defaults it to true.
// {"type":"resize","width":800,"keep_aspect":true} gives width 800 and an empty height.
json::Result<ImageOp> decode_resize(const json::Value& v) {
  return record<Resize, 3>(v, "struct variant ImageOp::Resize",
                           {field("width", &Resize::width, maybe_u32, kOptional),
                            field("height", &Resize::height, maybe_u32, kOptional),
                            field("keep_aspect", &Resize::keep_aspect, flag)});
}

// Neither value is limited here: a quality of 250 is stored as it is and capped to 100 at
// encoding, and an unknown format name passes.
json::Result<ImageOp> decode_convert(const json::Value& v) {
  return record<Convert, 2>(v, "struct variant ImageOp::Convert",
                            {field("format", &Convert::format, text),
                             field("quality", &Convert::quality, maybe_u32, kOptional)});
}

json::Result<ImageOp> decode_compress(const json::Value& v) {
  return record<Compress, 1>(v, "struct variant ImageOp::Compress",
                             {field("quality", &Compress::quality, u32)});
}

json::Result<ImageOp> decode_rotate(const json::Value& v) {
  return record<Rotate, 1>(v, "struct variant ImageOp::Rotate",
                           {field("degrees", &Rotate::degrees, f32)});
}

// Strip EXIF has no fields, so whatever else its object holds is ignored.
json::Result<ImageOp> decode_strip_exif(const json::Value&) {
  return ImageOp{StripExif{}};
}

// A text that may be null; null reads as the empty text.
json::Result<std::string> maybe_text(const json::Value& v) {
  // TRY returns a wrong-type error before value_or runs, so a number still fails and only null
  // becomes "".
  return TRY(json::decode_optional<std::string>(v, json::decode_string)).value_or("");
}

// "font" came later than the other fields: recipes stored before it have
// none, and mean the default font.
json::Result<ImageOp> decode_watermark(const json::Value& v) {
  return record<Watermark, 5>(
      v, "struct variant ImageOp::Watermark",
      {field("text", &Watermark::text, text), field("font_size", &Watermark::font_size, u32),
       field("color", &Watermark::color, text), field("position", &Watermark::position, text),
       field("font", &Watermark::font, maybe_text, kOptional)});
}

// The picture is not opened here, so a bad image_path fails each file that reaches this op, not
// the chain.
json::Result<ImageOp> decode_image_watermark(const json::Value& v) {
  return record<ImageWatermark, 3>(v, "struct variant ImageOp::ImageWatermark",
                                   {field("image_path", &ImageWatermark::image_path, text),
                                    field("position", &ImageWatermark::position, text),
                                    field("opacity", &ImageWatermark::opacity, f32)});
}

// A radius of 0 is accepted and later counts as an op that does nothing.
json::Result<ImageOp> decode_round_corner(const json::Value& v) {
  return record<RoundCorner, 1>(v, "struct variant ImageOp::RoundCorner",
                                {field("radius", &RoundCorner::radius, u32)});
}

json::Result<ImageOp> decode_border(const json::Value& v) {
  return record<Border, 2>(
      v, "struct variant ImageOp::Border",
      {field("width", &Border::width, u32), field("color", &Border::color, text)});
}

// The rectangle cannot be checked against an image yet, since no size is known while decoding.
json::Result<ImageOp> decode_crop(const json::Value& v) {
  return record<Crop, 4>(v, "struct variant ImageOp::Crop",
                         {field("x", &Crop::x, u32), field("y", &Crop::y, u32),
                          field("width", &Crop::width, u32), field("height", &Crop::height, u32)});
}

// The ten kinds in their declared order, which is the order an unknown
// tag's error lists them in.
constexpr std::array<json::Tagged<ImageOp>, 10> kKinds = {{
    {"resize", decode_resize},
    {"convert", decode_convert},
    {"compress", decode_compress},
    {"rotate", decode_rotate},
    {"strip_exif", decode_strip_exif},
    {"watermark", decode_watermark},
    {"image_watermark", decode_image_watermark},
    {"round_corner", decode_round_corner},
    {"border", decode_border},
    {"crop", decode_crop},
}};

}  // namespace

// A new kind needs a row in kKinds as well as an alternative in ImageOp; without the row its tag
// is rejected as unknown.
json::Result<ImageOp> decode_image_op(const json::Value& v) {
  return json::decode_tagged<ImageOp>(v, "internally tagged enum ImageOp", kKinds);
}

// Array order is kept because it is the order of execution: a crop before a resize gives a
// different picture from the reverse.
json::Result<std::vector<ImageOp>> decode_image_chain(const json::Value& v) {
  return json::decode_array<ImageOp>(v, decode_image_op);
}

void write_image_result(json::Writer& w, const ImageResult& r) {
  w.begin_object();
  w.member("original_path", r.original_path);
  w.member("new_path", r.new_path);
  w.member("error", r.error);
  w.member("original_size", r.original_size);
  w.member("new_size", r.new_size);
  w.member("format", r.format);
  // Widens to the optional 64-bit form new_size already has; an empty value stays empty and so is
  // written as null, not 0.
  auto wide = [](std::optional<std::uint32_t> n) {
    return n ? std::optional<std::uint64_t>(*n) : std::nullopt;
  };
  w.member("width", wide(r.width));
  w.member("height", wide(r.height));
  w.member("metadata", r.metadata);
  w.end_object();
}

// Keeps the order of the span; no results give an empty array.
void write_image_results(json::Writer& w, std::span<const ImageResult> results) {
  w.begin_array();
  for (const ImageResult& r : results)
    write_image_result(w, r);
  w.end_array();
}

}  // namespace parvex_lib::image
