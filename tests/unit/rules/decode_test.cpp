// Reading rules and rule chains from JSON: the values they carry and the
// reader's exact complaints.

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "rules/rules.hpp"

namespace parvex_lib::rules {
namespace {

// Gives the decoder's message, or an empty string when the rule is accepted. A text that does not
// parse gets its own message, so a typo in a test row is not mistaken for a refusal by the
// decoder.
std::string decode_error(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc)
    return "unparsable test input";
  auto rule = decode_rule(*doc);
  return rule ? "" : rule.error().message;
}

// One refused rule and the complete message expected for it. For some Number rows `json` is only
// the start of the object.
struct BadRule {
  const char* json;
  const char* message;
};

TEST(DecodeRule, RefusesMalformedRulesWithTheReadersText) {
  // Begins with a comma and ends with the closing brace, so it completes a row that stops right
  // after the value of `start`.
  const char* const kNumberTail = R"(,"step":1,"digits":3,"prefix":"","suffix":""})";
  // The messages are compared whole, so wording, backquotes and the order of the listed variants
  // all count. Note the number forms: `1e2` is a floating point value, reported as `100.0`, and is
  // refused although it is a whole number. A negative integer is an invalid value, while a
  // fraction is an invalid type.
  const BadRule cases[] = {
      {"5", "invalid type: integer `5`, expected internally tagged enum Rule"},
      {"[]", "invalid type: sequence, expected internally tagged enum Rule"},
      {"null", "invalid type: null, expected internally tagged enum Rule"},
      {"{}", "missing field `type`"},
      {R"({"find":"a"})", "missing field `type`"},
      {R"({"type":"Replace"})",
       "unknown variant `Replace`, expected one of `replace`, `insert`, `number`, `date`, "
       "`ext_case`, `regex`, `metadata`"},
      {R"({"type":""})",
       "unknown variant ``, expected one of `replace`, `insert`, `number`, `date`, `ext_case`, "
       "`regex`, `metadata`"},
      {R"({"type":0})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"type":"date","type":"date","format":"x"})", "duplicate field `type`"},
      {R"({"type":"date"})", "missing field `format`"},
      {R"({"type":"date","format":"x","format":"y"})", "duplicate field `format`"},
      {R"({"type":"replace"})", "missing field `find`"},
      {R"({"type":"replace","find":"a","replace":"b","use_regex":false})",
       "missing field `ignore_case`"},
      {R"({"type":"replace","find":5,"replace":"b","use_regex":false,"ignore_case":false})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"replace","find":"a","replace":"b","use_regex":"true","ignore_case":false})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"insert","text":"x","position":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"insert","text":"x","position":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"number","start":-1)", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"number","start":4294967296)",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"number","start":1e2)", "invalid type: floating point `100.0`, expected u32"},
      {R"({"type":"number","start":"1")", "invalid type: string \"1\", expected u32"},
      {R"({"type":"number","start":1,"step":1,"digits":256,"prefix":"","suffix":""})",
       "invalid value: integer `256`, expected a padding width from 0 to 255"},
      {R"({"type":"number","start":1,"step":1,"digits":3,"prefix":"","suffix":"","per_folder":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"regex","pattern":"a","capture_group":-2})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"type":"ext_case","mode":null})", "invalid type: null, expected a string"},
  };
  for (const BadRule& c : cases) {
    // A copy, since the tail may be appended. Rows that already end in a brace, such as the one
    // with `digits` 256, are complete and stay as they are.
    std::string text = c.json;
    // The Number cases give only their first field; the rest is well formed.
    if (text.starts_with(R"({"type":"number","start":)") && !text.ends_with("}"))
      text += kNumberTail;
    // Prints the completed text rather than `c.json`, so a failure shows exactly what was decoded.
    EXPECT_EQ(decode_error(text), c.message) << text;
  }
}

TEST(DecodeRule, ReadsEveryKindWithItsFields) {
  // The numbers sit at the top of their ranges: 18446744073709551615 is the largest u64,
  // 4294967295 the largest u32, and 255 the widest padding. The raw string needs the `json`
  // delimiter because the pattern `"(a)"` contains `)"`, which would end a plain one.
  auto doc = json::parse(R"json([
    {"type":"replace","find":"a","replace":"b","use_regex":true,"ignore_case":true},
    {"type":"insert","text":"x","position":18446744073709551615},
    {"type":"number","start":4294967295,"step":0,"digits":255,"prefix":"p","suffix":"s"},
    {"type":"date","format":"[year]"},
    {"enabled":false,"mode":"upper","type":"ext_case","unknown":[1,2]},
    {"type":"regex","pattern":"(a)","capture_group":0}
  ])json");
  ASSERT_TRUE(doc);
  auto chain = decode_rule_chain(*doc);
  // Must stop the test here, because everything below dereferences `chain`.
  ASSERT_TRUE(chain) << chain.error().message;
  ASSERT_EQ(chain->size(), 6u);

  // `std::get` throws if the entry holds another kind, so these lookups also check that the rules
  // keep the order of the array.
  const auto& replace = std::get<Replace>((*chain)[0]);
  EXPECT_EQ(replace.find, "a");
  EXPECT_EQ(replace.replace, "b");
  EXPECT_TRUE(replace.use_regex);
  EXPECT_TRUE(replace.ignore_case);
  const auto& insert = std::get<Insert>((*chain)[1]);
  EXPECT_EQ(insert.text, "x");
  // This value has no exact double, so it would come out changed if the position were read through
  // floating point.
  EXPECT_EQ(insert.position, 18446744073709551615u);
  const auto& number = std::get<Number>((*chain)[2]);
  // Also the largest accepted start; one more, 4294967296, is refused in the test above.
  EXPECT_EQ(number.start, 4294967295u);
  EXPECT_EQ(number.step, 0u);
  EXPECT_EQ(number.digits, 255u);
  EXPECT_EQ(number.prefix, "p");
  EXPECT_EQ(number.suffix, "s");
  EXPECT_EQ(std::get<Date>((*chain)[3]).format, "[year]");
  // Keys the kind does not define, "enabled" among them, are ignored.
  EXPECT_EQ(std::get<ExtCase>((*chain)[4]).mode, "upper");
  // Group 0 is a valid choice, the whole match in regular expressions, so zero must not be taken
  // as absent.
  const auto& regex = std::get<Regex>((*chain)[5]);
  EXPECT_EQ(regex.pattern, "(a)");
  EXPECT_EQ(regex.capture_group, 0u);
}

TEST(DecodeRuleChain, IsAnArrayAndFailsAtItsFirstBadRule) {
  struct Case {
    const char* json;
    const char* message;
  };
  // An empty message stands for success, so an empty array is a valid chain. In the last row the
  // second rule is reported and the third, with its unknown type, is not; the message does not say
  // which position failed.
  const Case cases[] = {
      {"[]", ""},
      {R"({"type":"date","format":"x"})", "invalid type: map, expected a sequence"},
      {R"([{"type":"date","format":"x"},{"type":"date"},{"type":"nope"}])",
       "missing field `format`"},
  };
  for (const Case& c : cases) {
    auto doc = json::parse(c.json);
    // Guards the dereference below; a row that is not JSON at all would be a mistake in the test.
    ASSERT_TRUE(doc);
    auto chain = decode_rule_chain(*doc);
    EXPECT_EQ(chain ? "" : chain.error().message, c.message) << c.json;
  }
}

}  // namespace
}  // namespace parvex_lib::rules
