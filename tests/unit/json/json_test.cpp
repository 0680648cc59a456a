/*
 * Checks the JSON reader, decoders and writer on literal texts, with error messages compared word
 * for word. json::parse turns a text into a Value, the decode functions turn that Value into
 * scalars, records or tagged variants, and Writer, to_compact and to_indented produce text again.
 * An error is shown either with bare, the message alone, or with display, which is given the
 * parsed text and adds line and column. Pair, Circle and Square are small targets whose field
 * tables drive decode_record, and kShapes drives decode_tagged. Table-driven tests stream the
 * case's text into their assertions, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace json = parvex_lib::json;

namespace {

// Success becomes the word "parsed", so a row that expected an error fails with a readable
// mismatch, and a test can also demand success by comparing with that word. The view keeps its
// length, so a text with a NUL inside arrives whole.
std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  if (r)
    return "parsed";
  return r.error().display(text);
}

TEST(JsonParse, KeepsMemberOrderAndDuplicates) {
  auto v = json::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].value.as_uint(), 3u);
  // find gives the first of two equal keys, 1 here, while Writer::value_sorted keeps the last one.
  EXPECT_EQ(v->find("b")->as_uint(), 1u);
}

TEST(JsonParse, NumberKinds) {
  struct Case {
    const char* text;
    json::Kind kind;
  };
  // Digits without a sign are UInt up to 2^64 - 1, and negative ones are Int down to -2^63; one
  // step beyond either end becomes Double instead of failing. A fraction or an exponent makes a
  // Double even when the value is whole, and so does "-0", whose sign an integer would lose.
  const std::vector<Case> cases = {
      {"0", json::Kind::UInt},
      {"18446744073709551615", json::Kind::UInt},
      {"18446744073709551616", json::Kind::Double},  // beyond u64
      {"-1", json::Kind::Int},
      {"-9223372036854775808", json::Kind::Int},
      {"-9223372036854775809", json::Kind::Double},
      {"-0", json::Kind::Double},
      {"85.0", json::Kind::Double},
      {"1e2", json::Kind::Double},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  // The digits alone are 2^63, one more than INT64_MAX, so reading them as a signed number and
  // negating afterwards would overflow.
  EXPECT_EQ(json::parse("-9223372036854775808")->as_int(), INT64_MIN);
}

TEST(JsonParse, SyntaxErrorsNameThePlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {"[x]", "expected value at line 1 column 2"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      // A low surrogate alone names no character (found by fuzzing: its
      // bytes were kept, and the text written back did not read again).
      {R"("ab\uDDbb")", "lone leading surrogate in hex escape at line 1 column 4"},
      {R"({"a\\\"\udc00":1})", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"(["\ud800"])", "lone leading surrogate in hex escape at line 1 column 3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonParse, RefusesNulAndDeepNesting) {
  // The length 3 is passed because a std::string made from the bare literal would stop at the NUL
  // and hold just "{}", which parses.
  EXPECT_EQ(parse_error(std::string("{}\0", 3)), "trailing characters at line 1 column 3");
  EXPECT_NE(parse_error(std::string("\"a\0\"", 4)), "parsed");
  // The limit is 128 open brackets: 129 are refused here, and 128 must still parse below.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  // rfind with position 0 can match only at the start, so this tests the beginning of the message
  // and leaves the place after it open.
  EXPECT_EQ(parse_error(deep).rfind("recursion limit exceeded", 0), 0u);
  std::string fine(128, '[');
  fine += std::string(128, ']');
  EXPECT_EQ(parse_error(fine), "parsed");
}

TEST(JsonParse, DecodesEscapes) {
  // The raw literal passes the backslashes on to the parser. The pair d83d de00 joins into one
  // character: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which is the four UTF-8 bytes f0 9f 98 80
  // expected below.
  auto v = json::parse(R"("a\"b\\c\u00e9\ud83d\ude00\n")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_string(), "a\"b\\c\xc3\xa9\xf0\x9f\x98\x80\n");
}

TEST(JsonDecode, ScalarErrors) {
  struct Case {
    const char* text;
    std::string (*decode)(const json::Value&);
    const char* error;
  };
  // The three decoders return different types, so these lambdas reduce them to the error text;
  // capturing nothing, they convert to the plain function pointer in Case. They take error()
  // unchecked, so a row must hold a value its decoder refuses.
  auto as_bool = [](const json::Value& v) { return json::decode_bool(v).error().bare(); };
  auto as_u32 = [](const json::Value& v) { return json::decode_u32(v).error().bare(); };
  auto as_string = [](const json::Value& v) { return json::decode_string(v).error().bare(); };
  // "invalid type" means the wrong kind of value, even for 85.0, which is whole; "invalid value"
  // means an integer outside the range, such as -1 or 4294967296 = 2^32. Strings are quoted in
  // their escaped form, and sequences and maps are named without their content.
  const std::vector<Case> cases = {
      {R"("x")", as_bool, R"(invalid type: string "x", expected a boolean)"},
      {"null", as_bool, "invalid type: null, expected a boolean"},
      {"85.0", as_u32, "invalid type: floating point `85.0`, expected u32"},
      {"-1", as_u32, "invalid value: integer `-1`, expected u32"},
      {"4294967296", as_u32, "invalid value: integer `4294967296`, expected u32"},
      {"true", as_u32, "invalid type: boolean `true`, expected u32"},
      {"5", as_string, "invalid type: integer `5`, expected a string"},
      {"[1]", as_string, "invalid type: sequence, expected a string"},
      {"{}", as_string, "invalid type: map, expected a string"},
      {R"("a\"\n")", as_bool, R"(invalid type: string "a\"\n", expected a boolean)"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(c.decode(*v), c.error) << c.text;
  }
  // The largest u32, one below the value refused in the table.
  EXPECT_EQ(*json::decode_u32(*json::parse("4294967295")), 4294967295u);
}

// The default of flag does not make the member optional: the field table in decode_pair decides
// that, and an object without flag is refused.
struct Pair {
  std::string name;
  bool flag = false;
  std::optional<std::uint32_t> size;
};

json::Result<Pair> decode_pair(const json::Value& v) {
  // A field is required unless its entry says Presence::Optional, as size does.
  static const json::Field<Pair> fields[] = {
      json::field("name", &Pair::name, json::decode_string),
      json::field("flag", &Pair::flag, json::decode_bool),
      json::field(
          "size", &Pair::size,
          [](const json::Value& x) {
            // Presence::Optional covers an absent key; decode_optional covers a key that is there
            // with the value null. Both leave size empty.
            return json::decode_optional<std::uint32_t>(x, json::decode_u32);
          },
          json::Presence::Optional),
  };
  return json::decode_record<Pair>(v, "struct Pair", fields);
}

TEST(JsonDecode, RecordsReportTheFirstProblemInDocumentOrder) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The columns show where a problem is placed: a missing field at the closing brace, a duplicate
  // at the closing quote of the second key, a wrong number or string at its last character, and a
  // sequence just before its bracket. In the third row both members are wrong, and flag is
  // reported because it comes first in the text, although name leads the field table.
  const std::vector<Case> cases = {
      {R"({"flag":true})", "missing field `name` at line 1 column 13"},
      {R"({"name":"a","name":"b","flag":true})", "duplicate field `name` at line 1 column 18"},
      {R"({"flag":1,"name":5})",
       "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {R"({"name":"a","flag":[true]})",
       "invalid type: sequence, expected a boolean at line 1 column 19"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
      {"{\n\"name\": \"a\"\n}", "missing field `flag` at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = decode_pair(*v);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(c.text), c.error) << c.text;
  }
}

TEST(JsonDecode, RecordsSkipUnknownMembersAndKeepDefaults) {
  // The unknown member has nested content that must be passed over whole, and flag comes before
  // name, so the order of the field table does not bind the text.
  auto v = json::parse(R"({"extra":{"deep":[1]},"flag":true,"name":"n"})");
  auto r = decode_pair(*v);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "n");
  EXPECT_TRUE(r->flag);
  EXPECT_FALSE(r->size);
  auto with_null = decode_pair(*json::parse(R"({"flag":true,"name":"n","size":null})"));
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->size);
}

TEST(JsonDecode, ValuesBuiltInCodeHaveNoPlace) {
  json::Value v(json::Object{{"flag", json::Value(true), 0}});
  auto r = decode_pair(v);
  ASSERT_FALSE(r);
  // Without a place in the error, display leaves out the "at line" part and the text given to it
  // has no effect.
  EXPECT_EQ(r.error().display("ignored"), "missing field `name`");
}

TEST(JsonDecode, UnknownVariantListsTheChoices) {
  std::vector<std::string_view> two = {"a", "b"};
  EXPECT_EQ(json::unknown_variant("x", two, std::nullopt).message,
            "unknown variant `x`, expected one of `a`, `b`");
  std::vector<std::string_view> one = {"a"};
  EXPECT_EQ(json::unknown_variant("x", one, std::nullopt).message,
            "unknown variant `x`, expected `a`");
}

// A small tagged record for decode_tagged: two kinds, each with one field.
struct Circle {
  std::uint32_t radius = 0;
};
struct Square {
  std::uint32_t side = 0;
};
using Shape = std::variant<Circle, Square>;

// Returns a Shape and not a Circle, so that both decoders have the one function type that kShapes
// stores. The "type" member has no entry in the table and is passed over like any unknown member.
json::Result<Shape> decode_circle(const json::Value& v) {
  static const json::Field<Circle> fields[] = {
      json::field("radius", &Circle::radius, json::decode_u32)};
  auto r = json::decode_record<Circle>(v, "struct variant Shape::Circle", fields);
  if (!r)
    return std::unexpected(r.error());
  return Shape{*r};
}

json::Result<Shape> decode_square(const json::Value& v) {
  static const json::Field<Square> fields[] = {
      json::field("side", &Square::side, json::decode_u32)};
  auto r = json::decode_record<Square>(v, "struct variant Shape::Square", fields);
  if (!r)
    return std::unexpected(r.error());
  return Shape{*r};
}

// The order of the entries is the order in which an unknown tag's message lists the choices. Names
// match by exact letter case: "Circle" is refused.
constexpr std::array<json::Tagged<Shape>, 2> kShapes = {{
    {"circle", decode_circle},
    {"square", decode_square},
}};

json::Result<Shape> decode_shape(const json::Value& v) {
  return json::decode_tagged<Shape>(v, "internally tagged enum Shape", kShapes);
}

TEST(JsonDecodeTagged, TheTagPicksTheKindWhereverItStands) {
  struct Case {
    const char* text;
    Shape expected;
  };
  // The tag may come last or between other members, so the kind has to be found before the
  // remaining members can be decoded.
  const std::vector<Case> cases = {
      {R"({"type":"circle","radius":2})", Circle{2}},
      {R"({"side":3,"type":"square"})", Square{3}},
      {R"({"extra":[1],"type":"square","side":4,"more":null})", Square{4}},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = decode_shape(*v);
    ASSERT_TRUE(r) << c.text << ": " << r.error().bare();
    // Must stop the test on a mismatch, because std::get below throws when the expected shape is
    // of the other kind. The fields are compared one by one since Circle and Square define no
    // equality.
    ASSERT_EQ(r->index(), c.expected.index()) << c.text;
    if (const auto* circle = std::get_if<Circle>(&*r))
      EXPECT_EQ(circle->radius, std::get<Circle>(c.expected).radius) << c.text;
    else
      EXPECT_EQ(std::get<Square>(*r).side, std::get<Square>(c.expected).side) << c.text;
  }
}

TEST(JsonDecodeTagged, ReportsTheTagsProblemsInTheReadersWords) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A null tag counts as present with the wrong type, not as a missing field. The sequence is
  // placed at its start, column 0, while the string "circle" is placed at its end, column 8.
  const std::vector<Case> cases = {
      {R"([1])",
       "invalid type: sequence, expected internally tagged enum Shape at line 1 column 0"},
      {R"("circle")",
       "invalid type: string \"circle\", expected internally tagged enum Shape at line 1 column 8"},
      {R"({"radius":1})", "missing field `type` at line 1 column 12"},
      {R"({"type":"circle","radius":1,"type":"circle"})",
       "duplicate field `type` at line 1 column 34"},
      // A second "type" is refused before the first one's value is looked at.
      {R"({"type":5,"type":"circle","radius":1})", "duplicate field `type` at line 1 column 16"},
      {R"({"type":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":"Circle"})",
       "unknown variant `Circle`, expected one of `circle`, `square` at line 1 column 16"},
      // Once the kind is known, its own decoder has the last word.
      {R"({"type":"circle"})", "missing field `radius` at line 1 column 17"},
      {R"({"type":"square","side":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 26"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = decode_shape(*v);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(c.text), c.error) << c.text;
  }
}

TEST(JsonDecodeTagged, AnUnknownTagWithOneKindNamesIt) {
  // The braces stand for the std::array, the plain array inside it and its one Tagged entry.
  constexpr std::array<json::Tagged<Shape>, 1> only_circles = {{{"circle", decode_circle}}};
  auto r =
      json::decode_tagged<Shape>(*json::parse(R"({"type":"square"})"), "enum Shape", only_circles);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().bare(), "unknown variant `square`, expected `circle`");
}

TEST(JsonWrite, FormatsDoubles) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep ".0" so that they read back as Double and not as an integer. Large and small
  // magnitudes change to an exponent without a plus sign: 1e15 is still written out, 1.2345e20 is
  // not.
  const std::vector<Case> cases = {
      {85.0, "85.0"},     {0.1, "0.1"},     {1.5, "1.5"},
      {-2.0, "-2.0"},     {1e21, "1e21"},   {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"}, {0.001, "0.001"}, {123.456, "123.456"},
      {0.0, "0.0"},       {1e100, "1e100"}, {1.2345e20, "1.2345e20"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::format_double(c.value), c.text) << c.text;
}

TEST(JsonWrite, CompactAndIndentedLayouts) {
  const char* text = R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x\u0001\"","f":-3,"g":2.5})";
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_compact(*v),
            R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x\u0001\"","f":-3,"g":2.5})");
  EXPECT_EQ(json::to_indented(*v),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": null\n"
            "    }\n"
            "  ],\n"
            "  \"e\": \"x\\u0001\\\"\",\n"
            "  \"f\": -3,\n"
            "  \"g\": 2.5\n"
            "}");
}

// A member is written by its value's type; an absent optional is null and
// a present one is written as what it holds.
TEST(JsonWrite, MembersAreWrittenByTheirType) {
  json::Writer w;
  w.begin_object();
  // A string literal converts to bool more readily than to a string class, so without an overload
  // of its own it could be written as true.
  w.member("text", "a\"b");
  w.member("owned", std::string("c"));
  w.member("flag", false);
  w.member("negative", std::int64_t{-3});
  // The largest u64; passed on as a signed number it would come out as -1.
  w.member("size", std::uint64_t{18446744073709551615u});
  w.member("small", std::uint32_t{7});
  w.member("ratio", 0.5);
  w.member("no_text", std::optional<std::string>{});
  w.member("some_text", std::optional<std::string>{"d"});
  w.member("no_size", std::optional<std::uint32_t>{});
  w.member("some_size", std::optional<std::uint64_t>{9});
  w.member("value", *json::parse(R"({"z":[1,2.0]})"));
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"text":"a\"b","owned":"c","flag":false,"negative":-3,"size":18446744073709551615,)"
            R"("small":7,"ratio":0.5,"no_text":null,"some_text":"d","no_size":null,"some_size":9,)"
            R"("value":{"z":[1,2.0]}})");
}

TEST(JsonWrite, SortedValuesKeepTheLastOfDuplicateKeys) {
  // Sorting also reaches the nested object, where y must come before z.
  auto v = json::parse(R"({"b":1,"a":{"z":1,"y":2},"b":2})");
  json::Writer w;
  w.value_sorted(*v);
  EXPECT_EQ(w.text(), R"({"a":{"y":2,"z":1},"b":2})");
}

}  // namespace
