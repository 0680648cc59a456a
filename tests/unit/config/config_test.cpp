/*
 * Takes the JSON configuration from text to record, to file and back. The decoding cases replace
 * one fragment of a valid text, so each shows the message for a single problem. The file tests
 * show that loading gives the defaults when the file is absent or cannot be parsed, and that the
 * state in memory changes after a successful save but not after a failed one. Whole records are
 * compared through the text that config_file_text writes for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/temp_dir.hpp"

namespace config = parvex_lib::config;
namespace json = parvex_lib::json;

namespace {

// Apart from max_height, the values differ from the defaults, so a fallback to the defaults cannot
// pass for a decoded record. The keys in "params" stand as z before a, which lets the save test
// see them sorted.
const char* kValid = R"({
  "general": {"theme": "light", "language": "en", "auto_start": true},
  "rules": {"rules": [{"rule_type": "replace", "params": {"z": 1, "a": null}, "enabled": false}]},
  "image": {"quality": 70, "max_width": 1920, "max_height": null, "format": "png", "strip_exif": false}
})";

// kValid with `from` replaced by `to`.
std::string variant_of(std::string_view from, std::string_view to) {
  std::string text = kValid;
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Replaces the first match alone. If the fragment is not in kValid, the check above reports it
  // and replace then throws std::out_of_range, so a case cannot quietly run on the unchanged text.
  return text.replace(at, from.size(), to);
}

std::string decode_error(const std::string& text) {
  auto doc = json::parse(text);
  // The prefix tells a text the parser refused from one that parsed but did not fit the record.
  if (!doc)
    return "syntax: " + doc.error().bare();
  auto c = config::decode_app_config(*doc);
  return c ? "decoded" : c.error().bare();
}

TEST(ConfigDecode, RejectsTheWholeRecordForAnyProblem) {
  struct Case {
    std::string text;
    const char* error;
  };
  // 4294967296 is 2^32, one more than a u32 can hold, and 85.0 is refused although it is a whole
  // number. Renaming "image" to "imagex" leaves an unknown member, which is skipped, so the
  // message is about the missing field.
  const std::vector<Case> cases = {
      {kValid, "decoded"},
      {"{}", "missing field `general`"},
      {variant_of(R"("image": {"quality": 70, )", R"("imagex": {"quality": 70, )"),
       "missing field `image`"},
      {variant_of(R"("quality": 70)", R"("quality": 85.0)"),
       "invalid type: floating point `85.0`, expected u32"},
      {variant_of(R"("quality": 70)", R"("quality": -1)"),
       "invalid value: integer `-1`, expected u32"},
      {variant_of(R"("max_width": 1920)", R"("max_width": 4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {variant_of(R"("auto_start": true)", R"("auto_start": "yes")"),
       R"(invalid type: string "yes", expected a boolean)"},
      {variant_of(R"("theme": "light", )", R"("theme": "light", "theme": "dark", )"),
       "duplicate field `theme`"},
      {variant_of(R"("enabled": false)", R"("enabled": 0)"),
       "invalid type: integer `0`, expected a boolean"},
      {variant_of(R"("format": "png", )", ""), "missing field `format`"},
      {variant_of(R"("strip_exif": false})", R"("strip_exif": false,})"), "syntax: trailing comma"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_error(c.text), c.error) << c.text;
}

TEST(ConfigDecode, SkipsUnknownMembersAndTakesAbsentSizesAsNull) {
  std::string text = variant_of(R"("max_width": 1920, "max_height": null, )", R"("extra": [1], )");
  // Position 1 is just behind the opening brace, so the unknown object becomes the first member.
  // The text must remain valid JSON, because the parse result is dereferenced without a check.
  text.insert(1, R"("window": {"x": 1},)");
  auto c = config::decode_app_config(*json::parse(text));
  ASSERT_TRUE(c) << c.error().bare();
  EXPECT_FALSE(c->image.max_width);
  EXPECT_FALSE(c->image.max_height);
  EXPECT_EQ(c->image.quality, 70u);
  EXPECT_EQ(c->rules.rules.at(0).rule_type, "replace");
}

TEST(ConfigFile, WritesTheIndentedLayout) {
  config::AppConfig c;
  // The text ends at the closing brace with no newline, and absent sizes are written as null, not
  // left out.
  EXPECT_EQ(config::config_file_text(c),
            "{\n"
            "  \"general\": {\n"
            "    \"theme\": \"dark\",\n"
            "    \"language\": \"zh-CN\",\n"
            "    \"auto_start\": false\n"
            "  },\n"
            "  \"rules\": {\n"
            "    \"rules\": []\n"
            "  },\n"
            "  \"image\": {\n"
            "    \"quality\": 85,\n"
            "    \"max_width\": null,\n"
            "    \"max_height\": null,\n"
            "    \"format\": \"jpeg\",\n"
            "    \"strip_exif\": true\n"
            "  }\n"
            "}");
}

TEST(ConfigFile, LoadFallsBackToDefaultsAndSaveRoundTrips) {
  parvex_test::TempDir dir;
  // Nothing has made "nested" yet, so the first load meets a missing file and the later save has
  // to create the folder.
  auto file = dir / "nested" / "config.json";
  EXPECT_EQ(config::config_file_text(config::load_config(file)),
            config::config_file_text(config::AppConfig{}));

  config::AppState state;
  auto loaded = config::decode_app_config(*json::parse(kValid));
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(config::save_config(state, file, *loaded));
  EXPECT_EQ(config::get_config(state).general.theme, "light");
  auto again = config::load_config(file);
  EXPECT_EQ(config::config_file_text(again), config::config_file_text(*loaded));
  // Object keys inside "params" come out sorted.
  EXPECT_NE(parvex_test::read_text(file).find("\"a\": null,\n"), std::string::npos);

  // The byte 0xff can neither start a JSON value nor occur in UTF-8. The file held "light" a
  // moment ago, so "dark" shows that the defaults came back and not the record saved before.
  parvex_test::write_text(file, "{\"general\": \xff}");
  EXPECT_EQ(config::load_config(file).general.theme, "dark");
}

TEST(ConfigFile, FailedSaveKeepsTheLiveRecord) {
  parvex_test::TempDir dir;
  // A regular file stands where the save needs a folder, so the system answers with error 20 and
  // nothing can be written.
  parvex_test::write_text(dir / "blocker", "a file, not a folder");
  config::AppState state;
  config::AppConfig changed;
  changed.general.theme = "light";
  auto saved = config::save_config(state, dir / "blocker" / "config.json", changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "Not a directory (os error 20)");
  // "dark" is the default the state started with; the "light" of the failed save must not reach
  // it.
  EXPECT_EQ(config::get_config(state).general.theme, "dark");
}

}  // namespace
