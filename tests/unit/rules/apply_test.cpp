// apply_rule_chain: every rule kind as a table of (name, chain, position,
// expected new name or error text).

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <string>

#include "rules/rules.hpp"
#include "unit/rules/rules_test_support.hpp"

namespace parvex_lib::rules {
namespace {

using testing::chain_of;

// The pointers are borrowed. Chains put together at run time are therefore held in named strings
// that outlive the table, never passed as temporaries.
struct Case {
  const char* name;
  const char* chain;
  std::uint32_t position;
  const char* expected;  // the new name, or the error text after "error: "
};

// Folds both results into one string, so that a table can mix rows that succeed with rows that
// fail.
std::string outcome(const Case& c) {
  auto result = apply_rule_chain(c.name, chain_of(c.chain), c.position);
  return result ? *result : "error: " + result.error();
}

void check_cases(std::span<const Case> cases) {
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the message names the row, which
  // the line number alone would not.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c), c.expected) << c.name << " with " << c.chain << " at " << c.position;
}

// A Replace rule as JSON.
std::string replace(std::string_view find, std::string_view with, bool regex, bool ignore_case) {
  // Both texts go into the JSON unescaped, so the caller must escape them for JSON first. To get
  // the pattern \d, a C++ literal here needs four backslashes: the compiler leaves two and the
  // JSON parser one.
  return std::string(R"({"type":"replace","find":")") + std::string(find) + R"(","replace":")" +
         std::string(with) + R"(","use_regex":)" + (regex ? "true" : "false") +
         R"(,"ignore_case":)" + (ignore_case ? "true" : "false") + "}";
}

TEST(ApplyRuleChain, SplitsTheNameAtItsLastDot) {
  // "a.b.c" splits into the stem "a.b" and the extension "c". A dot at the very start does not
  // split, so ".profile" is all stem. Position 9 lies past the three characters of "a.b" and is
  // taken as its end, giving "a.b_.c".
  const Case cases[] = {
      {"photo.JPG", "[]", 0, "photo.JPG"},
      {"a.b.c", "[]", 0, "a.b.c"},
      {".profile", "[]", 0, ".profile"},
      {"README", "[]", 0, "README"},
      // The trailing dot of a name is not kept.
      {"notes.", "[]", 0, "notes"},
      {"", "[]", 0, ""},
      // Rules see the stem only: an Insert past its end lands before the dot.
      {"a.b.c", R"([{"type":"insert","text":"_","position":9}])", 0, "a.b_.c"},
      {".profile", R"([{"type":"insert","text":"_","position":99}])", 0, ".profile_"},
  };
  check_cases(cases);
}

TEST(ApplyRuleChain, ReplaceLiteralIsExactAndCaseSensitive) {
  std::string photo = "[" + replace("IMG", "Photo", false, false) + "]";
  std::string photo_ignore = "[" + replace("IMG", "Photo", false, true) + "]";
  // An empty search text matches before each character and at the end, so "ab" becomes "-a-b-".
  // The steps are whole characters, not bytes: two Chinese characters give three dashes. ".txt"
  // has no extension, so all four of its characters take part.
  std::string dash_everywhere = "[" + replace("", "-", false, false) + "]";
  std::string nothing = "[" + replace("", "", false, false) + "]";
  // Matches are taken from left to right and do not overlap: "aaaaa" is aa, aa and a left-over a,
  // hence "bba".
  std::string overlap = "[" + replace("aa", "b", false, false) + "]";
  const Case cases[] = {
      {"IMG_0001.JPG", photo.c_str(), 0, "Photo_0001.JPG"},
      {"img_0001.JPG", photo.c_str(), 0, "img_0001.JPG"},
      // ignore_case is read only for regular expressions.
      {"img_0001.JPG", photo_ignore.c_str(), 0, "img_0001.JPG"},
      // The extension is not part of the search.
      {"IMG.IMG", photo.c_str(), 0, "Photo.IMG"},
      {"ab.txt", dash_everywhere.c_str(), 0, "-a-b-.txt"},
      {"甲乙.txt", dash_everywhere.c_str(), 0, "-甲-乙-.txt"},
      {".txt", dash_everywhere.c_str(), 0, "-.-t-x-t-"},
      {"ab.txt", nothing.c_str(), 0, "ab.txt"},
      {"aaaaa.txt", overlap.c_str(), 0, "bba.txt"},
  };
  check_cases(cases);
}

TEST(ApplyRuleChain, ReplaceRegexReplacesEveryMatchLiterally) {
  std::string x_ignore = "[" + replace("img", "x", true, true) + "]";
  std::string x_exact = "[" + replace("img", "x", true, false) + "]";
  // After both levels of unescaping the pattern is (\d+) and the replacement is #$1\0. Neither $1
  // nor \0 may be read as a group reference; they appear in the new name as they stand.
  std::string group_ref = "[" + replace("(\\\\d+)", "#$1\\\\0", true, false) + "]";
  // On "baaab" this matches the empty text before the first b, then "aaa", then the empty text at
  // the end. The empty match directly after "aaa" is the one passed over, so there are three
  // dashes and not four.
  std::string star = "[" + replace("a*", "-", true, false) + "]";
  std::string empty = "[" + replace("", "-", true, false) + "]";
  // The anchor holds at the start of the stem only. If the search began afresh on the rest after
  // each match, "aaa" would turn into "---".
  std::string anchored = "[" + replace("^a", "-", true, false) + "]";
  const Case cases[] = {
      {"IMG_img.png", x_ignore.c_str(), 0, "x_x.png"},
      {"IMG_img.png", x_exact.c_str(), 0, "IMG_x.png"},
      {"a12b3.txt", group_ref.c_str(), 0, "a#$1\\0b#$1\\0.txt"},
      {"none.txt", group_ref.c_str(), 0, "none.txt"},
      // An empty match right after a match is passed over.
      {"baaab.txt", star.c_str(), 0, "-b-b-.txt"},
      // Empty matches step over whole characters, never into one.
      {"日本.txt", empty.c_str(), 0, "-日-本-.txt"},
      {"aaa.txt", anchored.c_str(), 0, "-aa.txt"},
  };
  check_cases(cases);
}

TEST(ApplyRuleChain, ABadPatternFailsWithTheEnginesOwnText) {
  // Stops RE2 from logging the errors this test provokes on purpose.
  RE2::Options quiet;
  quiet.set_log_errors(false);
  for (const char* pattern : {"(", "a{2,1}", "[z-a]", "\\"}) {
    // The expected text is asked of RE2 itself, so the test pins that the message is passed on
    // unchanged and not how it is worded.
    std::string engine_text = RE2(pattern, quiet).error();
    ASSERT_FALSE(engine_text.empty()) << pattern;
    std::string escaped;
    // Patterns such as a single backslash would break the JSON, so backslashes and quotes are
    // escaped before the pattern is put into the chain.
    for (char ch : std::string_view(pattern)) {
      if (ch == '\\' || ch == '"')
        escaped += '\\';
      escaped += ch;
    }
    std::string as_replace = "[" + replace(escaped, "x", true, true) + "]";
    std::string as_regex = R"([{"type":"regex","pattern":")" + escaped + R"(","capture_group":0}])";
    // Both kinds of rule that take a pattern must report the same text, whether or not case is
    // ignored.
    for (const std::string& chain : {as_replace, as_regex}) {
      auto result = apply_rule_chain("a.txt", chain_of(chain), 0);
      ASSERT_FALSE(result) << chain;
      EXPECT_EQ(result.error(), engine_text) << chain;
    }
  }
}

TEST(ApplyRuleChain, InsertCountsCodePoints) {
  // A position past the end means the end, up to the largest unsigned 64-bit value, which must
  // neither be refused nor wrap. The mixed row has characters of 2, 3 and 4 bytes before the mark,
  // so position 3 is byte 9; counting bytes would cut a character in two.
  const Case cases[] = {
      {"a.txt", R"([{"type":"insert","text":"new_","position":0}])", 0, "new_a.txt"},
      {"a.txt", R"([{"type":"insert","text":"new_","position":99}])", 0, "anew_.txt"},
      {"a.txt", R"([{"type":"insert","text":"new_","position":18446744073709551615}])", 0,
       "anew_.txt"},
      {"abc.txt", R"([{"type":"insert","text":"-","position":2}])", 0, "ab-c.txt"},
      {"照片.jpg", R"([{"type":"insert","text":"X","position":1}])", 0, "照X片.jpg"},
      {"照片.jpg", R"([{"type":"insert","text":"X","position":2}])", 0, "照片X.jpg"},
      {"é日😀z.jpg", R"([{"type":"insert","text":"|","position":3}])", 0, "é日😀|z.jpg"},
      {"a.txt", R"([{"type":"insert","text":"","position":0}])", 0, "a.txt"},
  };
  check_cases(cases);
}

// The value is start + position * step in 32-bit unsigned arithmetic, and digits is a minimum
// width: position 1233 gives 1234 in full although digits is 3.
TEST(ApplyRuleChain, NumberCountsFromTheFirstNumberRule) {
  const char* const kUnderscore =
      R"([{"type":"number","start":1,"step":1,"digits":3,"prefix":"_","suffix":""}])";
  // At position 2 the first rule gives 10 + 2 * 5 = 20. The second rule writes that same 20 and
  // ignores its own start and step, but keeps its own width, prefix and suffix, hence "-0020!".
  const char* const kTwoRules =
      R"([{"type":"number","start":10,"step":5,"digits":2,"prefix":"","suffix":""},
          {"type":"number","start":1,"step":1,"digits":4,"prefix":"-","suffix":"!"}])";
  // Two rows wrap around at 2^32: 4294967295 + 1 becomes 0, and 2 * 4294967295 becomes 4294967294.
  // A width of 0 means no padding. ".txt" is all stem, so its number goes at the end of the name.
  const Case cases[] = {
      {"a.txt", kUnderscore, 0, "a_001.txt"},
      {"b.txt", kUnderscore, 1, "b_002.txt"},
      {"c.txt", kUnderscore, 1233, "c_1234.txt"},
      {"a.txt", kTwoRules, 2, "a20-0020!.txt"},
      {"a.txt",
       R"([{"type":"number","start":4294967295,"step":1,"digits":1,"prefix":"","suffix":""}])", 1,
       "a0.txt"},
      {"a.txt",
       R"([{"type":"number","start":0,"step":4294967295,"digits":0,"prefix":"","suffix":""}])", 2,
       "a4294967294.txt"},
      {"a.txt", R"([{"type":"number","start":7,"step":0,"digits":0,"prefix":"","suffix":""}])", 9,
       "a7.txt"},
      {".txt", R"([{"type":"number","start":7,"step":0,"digits":2,"prefix":"","suffix":""}])", 0,
       ".txt07"},
      {"x", R"([{"type":"regex","pattern":"q","capture_group":0},
                {"type":"number","start":1,"step":1,"digits":1,"prefix":"","suffix":""}])",
       0, "error: 正则未匹配"},
  };
  check_cases(cases);
}

TEST(ApplyRuleChain, NumberPadsToAnyAllowedWidth) {
  auto name = apply_rule_chain(
      "a",
      chain_of(R"([{"type":"number","start":5,"step":1,"digits":255,"prefix":"","suffix":""}])"),
      0);
  ASSERT_TRUE(name);
  // One character of stem and 255 of number: 254 zeros and the 5.
  EXPECT_EQ(name->size(), 1u + 255u);
  EXPECT_EQ(name->substr(0, 3), "a00");
  EXPECT_EQ(name->back(), '5');
}

TEST(ApplyRuleChain, RegexKeepsOneGroupOfTheFirstMatch) {
  // The pattern is put into the JSON as it is, so it needs the same double escaping as in
  // replace().
  auto group = [](const char* pattern, int n) {
    return std::string(R"([{"type":"regex","pattern":")") + pattern + R"(","capture_group":)" +
           std::to_string(n) + "}]";
  };
  std::string year1 = group("(\\\\d{4})", 1), year2 = group("(\\\\d{4})", 2),
              year0 = group("_(\\\\d{4})", 0), empty1 = group("", 1), empty0 = group("", 0),
              either = group("(a)|(b)", 2), empty_group = group("x(a*)", 1),
              first = group("(\\\\d)", 1), upper = group("A", 0);
  // Whether the pattern matches is decided before the group is looked at. With group 2 of a
  // pattern that has only one, "scan" reports no match, while "scan_2023_final" matches and
  // reports the missing group. Group 0 is the whole match, so it keeps the underscore.
  const Case cases[] = {
      {"scan_2023_final.pdf", year1.c_str(), 0, "2023.pdf"},
      {"scan.pdf", year1.c_str(), 0, "error: 正则未匹配"},
      {"scan.pdf", year2.c_str(), 0, "error: 正则未匹配"},
      {"scan_2023_final.pdf", year2.c_str(), 0, "error: 正则捕获组未匹配"},
      {"scan_2023_final.pdf", year0.c_str(), 0, "_2023.pdf"},
      {"a.txt", empty1.c_str(), 0, "error: 正则捕获组未匹配"},
      {"a.txt", empty0.c_str(), 0, ".txt"},
      // A group that took no part in the match.
      {"a.txt", either.c_str(), 0, "error: 正则捕获组未匹配"},
      {"b.txt", either.c_str(), 0, "b.txt"},
      // A group that matched the empty text is a match.
      {"xb.txt", empty_group.c_str(), 0, ".txt"},
      {"a1b2.txt", first.c_str(), 0, "1.txt"},
      // Never case-insensitive.
      {"abc.txt", upper.c_str(), 0, "error: 正则未匹配"},
  };
  check_cases(cases);
}

TEST(ApplyRuleChain, TheFirstFailingRuleEndsTheChain) {
  // A bad pattern is reported only when its rule's turn comes. In the second row the first rule
  // already fails to match, so the unclosed bracket after it goes unnoticed; the chain is not
  // checked as a whole beforehand.
  const Case cases[] = {
      {"a.txt", R"([{"type":"regex","pattern":"(","capture_group":0},
                    {"type":"regex","pattern":"q","capture_group":0}])",
       0, "error: missing ): ("},
      {"a.txt", R"([{"type":"regex","pattern":"q","capture_group":0},
                    {"type":"regex","pattern":"(","capture_group":0}])",
       0, "error: 正则未匹配"},
      // Rules before the failure do not rescue it, rules after it do not run.
      {"a.txt", R"([{"type":"insert","text":"q","position":0},
                    {"type":"regex","pattern":"z","capture_group":0},
                    {"type":"insert","text":"z","position":0}])",
       0, "error: 正则未匹配"},
      // Each rule works on what the one before it left.
      {"a.txt", R"([{"type":"insert","text":"z","position":0},
                    {"type":"regex","pattern":"z","capture_group":0}])",
       0, "z.txt"},
  };
  check_cases(cases);
}

TEST(ApplyRuleChain, ExtCaseMapsTheExtensionWithFullCaseMapping) {
  const char* const kUpper = R"([{"type":"ext_case","mode":"upper"}])";
  const char* const kLower = R"([{"type":"ext_case","mode":"lower"}])";
  const char* const kCapitalize = R"([{"type":"ext_case","mode":"capitalize"}])";
  // The mapping can change the length and look at neighbours: ß becomes SS, and a capital sigma at
  // the end of a word becomes ς. Capitalize puts the first character in upper case, not title
  // case, and the rest in lower case, so "ßX" gives "SSx". A mode spelled "Upper" is unknown and
  // leaves the extension alone, as does a name without one.
  const Case cases[] = {
      {"a.jpg", kUpper, 0, "a.JPG"},
      {"a.straße", kUpper, 0, "a.STRASSE"},
      {".profile", kUpper, 0, ".profile"},
      {"README", kUpper, 0, "README"},
      {"Photo.JPG", kLower, 0, "Photo.jpg"},
      {"a.ΣΑΣ", kLower, 0, "a.σας"},
      {"a.İ", kLower, 0, "a.i̇"},
      {"a.jPG", kCapitalize, 0, "a.Jpg"},
      {"a.ßX", kCapitalize, 0, "a.SSx"},
      {"a.éCOLE", kCapitalize, 0, "a.École"},
      {"a.ǆ", kCapitalize, 0, "a.Ǆ"},
      {"a.jpg", R"([{"type":"ext_case","mode":"Upper"}])", 0, "a.jpg"},
      // With several ExtCase rules the extension is transformed in turn and
      // stands once in the name.
      {"a.Jpg", R"([{"type":"ext_case","mode":"lower"},{"type":"ext_case","mode":"upper"}])", 0,
       "a.JPG"},
      {"a.Jpg", R"([{"type":"ext_case","mode":"upper"},{"type":"ext_case","mode":"lower"}])", 0,
       "a.jpg"},
      // ExtCase acts after every stem rule, wherever it stands.
      {"a.jpg", R"([{"type":"ext_case","mode":"upper"},{"type":"insert","text":"x","position":0}])",
       0, "xa.JPG"},
      // A stem that takes a dot does not move the extension.
      {"a.jpg",
       R"([{"type":"insert","text":".x","position":9},{"type":"ext_case","mode":"upper"}])", 0,
       "a.x.JPG"},
  };
  check_cases(cases);
}

TEST(ApplyRuleChain, DateReplacesTheStemWithTheUtcDate) {
  // The date takes the place of all the stem built so far, so the inserted q is lost, while a
  // later Number rule adds to it: position 4 gives 1 + 4 = 5, written "05". A format that cannot
  // be read becomes the stem as it stands, and an empty format leaves an empty stem.
  const Case fixed_text[] = {
      {"a.txt", R"([{"type":"date","format":"[foo]"}])", 0, "[foo].txt"},
      {"a.txt", R"([{"type":"date","format":"yyyyMMdd"}])", 0, "yyyyMMdd.txt"},
      {"a.txt", R"([{"type":"date","format":"x"},
                    {"type":"number","start":1,"step":1,"digits":2,"prefix":"_","suffix":""}])",
       4, "x_05.txt"},
      {"a.txt", R"([{"type":"insert","text":"q","position":0},{"type":"date","format":""}])", 0,
       ".txt"},
  };
  check_cases(fixed_text);

  // The clock is read while the chain runs: the name is the UTC date of
  // either side of the call.
  auto today = [] {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The bracketed description stands for the same layout as YYYYMMDD in the rule, so the two
    // spellings must agree.
    return format_date("[year][month][day]", now);
  };
  std::string before = today();
  auto name =
      apply_rule_chain("IMG_1.jpg", chain_of(R"([{"type":"date","format":"YYYYMMDD"}])"), 0);
  std::string after = today();
  ASSERT_TRUE(name);
  // Two answers are accepted because midnight UTC may pass between the readings.
  EXPECT_TRUE(*name == before + ".jpg" || *name == after + ".jpg") << *name;
}

}  // namespace
}  // namespace parvex_lib::rules
