// Names as text: paths made from UTF-8 and turned back, names that are not
// valid UTF-8, and the checks and repairs of UTF-8 text.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace platform = parvex_lib::platform;
namespace fs = std::filesystem;
using parvex_test::TempDir;

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

TEST(PlatformPathText, Utf8NamesComeBackByteForByte) {
  const std::vector<std::string> names = {
      "plain.txt",       "报告 2024（终稿）.docx", "😀 emoji 🎉.png", "Ünïcødé naïve café.jpg",
      "子目录/文件.txt",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::path_to_utf8(platform::path_from_utf8(name)), name);
  }
}

// The names reach the file system as the same characters: a file created
// from UTF-8 text is listed under that text again.
TEST(PlatformPathText, Utf8NamesSurviveTheFileSystem) {
  TempDir dir;
  const std::vector<std::string> names = {"报告.txt", "😀🎉.png", "é.txt"};
  for (const std::string& name : names) {
    std::ofstream(dir.path() / platform::path_from_utf8(name)) << name;
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    listed.push_back(platform::path_to_utf8(entry.path().filename()));
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  const fs::path full = dir.path() / platform::path_from_utf8("报告.txt");
  EXPECT_TRUE(fs::is_regular_file(full));
  EXPECT_EQ(platform::path_to_utf8(full.filename()), "报告.txt");
}

// A name the system holds that is not valid text (stray bytes on Linux, a
// lone surrogate on Windows) becomes valid text with U+FFFD in its place.
TEST(PlatformPathText, InvalidNamesGiveReplacementCharacters) {
#ifdef _WIN32
  const fs::path one_bad(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b', L'.', L't'});
  const fs::path two_bad(
      std::wstring{L'名', static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xDFFF)});
#else
  const fs::path one_bad(
      std::string("a\xFF"
                  "b.t"));
  const fs::path two_bad(std::string("名\x80\xFE"));
#endif
  const std::string first = platform::path_to_utf8(one_bad);
  EXPECT_EQ(first, "a" + kReplacement + "b.t");
  EXPECT_TRUE(platform::is_valid_utf8(first));

  const std::string second = platform::path_to_utf8(two_bad);
  EXPECT_EQ(second, "名" + repeat(kReplacement, 2));
  EXPECT_TRUE(platform::is_valid_utf8(second));
}

// ---- is_valid_utf8 and lossy_utf8 ------------------------------------------------

struct Utf8Case {
  const char* label;
  std::string text;
  bool valid;
  // What lossy_utf8 makes of it: every byte that cannot start or continue a
  // valid sequence becomes one U+FFFD.
  std::string lossy;
};

std::vector<Utf8Case> utf8_cases() {
  const std::string r = kReplacement;
  return {
      {"empty", "", true, ""},
      {"ASCII", "plain text", true, "plain text"},
      {"NUL inside", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"two and three bytes", "é 中文", true, "é 中文"},
      {"four bytes", "😀", true, "😀"},
      {"last before surrogates U+D7FF", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"first after surrogates U+E000", "\xEE\x80\x80", true, "\xEE\x80\x80"},
      {"highest code point U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"lone continuation byte", "a\x80z", false, "a" + r + "z"},
      {"bytes never used", "\xFE\xFF", false, r + r},
      {"overlong slash, two bytes", "\xC0\xAF", false, r + r},
      {"overlong slash, three bytes", "\xE0\x80\xAF", false, repeat(r, 3)},
      {"overlong slash, four bytes", "\xF0\x80\x80\xAF", false, repeat(r, 4)},
      {"high surrogate U+D800", "x\xED\xA0\x80", false, "x" + repeat(r, 3)},
      {"low surrogate U+DFFF", "\xED\xBF\xBFy", false, repeat(r, 3) + "y"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, repeat(r, 4)},
      {"lead byte beyond U+10FFFF", "\xF5\x80\x80\x80", false, repeat(r, 4)},
      {"valid text around a bad byte", "中\xFF文", false, "中" + r + "文"},
  };
}

TEST(PlatformUtf8, TellsValidFromInvalidText) {
  for (const Utf8Case& c : utf8_cases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(platform::is_valid_utf8(c.text), c.valid);
  }
}

TEST(PlatformUtf8, LossyTextKeepsValidTextAndReplacesEachBadByte) {
  for (const Utf8Case& c : utf8_cases()) {
    SCOPED_TRACE(c.label);
    const std::string lossy = platform::lossy_utf8(c.text);
    EXPECT_EQ(lossy, c.lossy);
    EXPECT_TRUE(platform::is_valid_utf8(lossy));
  }
}

// A sequence cut short (a lead byte with too few continuation bytes) is
// invalid; it is replaced, and the text around it is kept whole.
TEST(PlatformUtf8, TruncatedSequencesAreReplacedAndTheRestIsKept) {
  struct Case {
    const char* label;
    std::string before;
    std::string cut;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"two-byte lead at the end", "ab", "\xC3", ""},
      {"three bytes cut after two, then text", "中", "\xE4\xB8", "x"},
      {"four bytes cut after three, at the end", "", "\xF0\x9F\x98", ""},
      {"four bytes cut after one, then a full one", "a", "\xF0", "😀"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = c.before + c.cut + c.after;
    EXPECT_FALSE(platform::is_valid_utf8(text));

    const std::string lossy = platform::lossy_utf8(text);
    EXPECT_TRUE(platform::is_valid_utf8(lossy));
    // before + one or more U+FFFD + after.
    ASSERT_GE(lossy.size(), c.before.size() + kReplacement.size() + c.after.size());
    EXPECT_EQ(lossy.substr(0, c.before.size()), c.before);
    EXPECT_EQ(lossy.substr(lossy.size() - c.after.size()), c.after);
    std::string middle =
        lossy.substr(c.before.size(), lossy.size() - c.before.size() - c.after.size());
    EXPECT_FALSE(middle.empty());
    while (middle.starts_with(kReplacement))
      middle.erase(0, kReplacement.size());
    EXPECT_EQ(middle, "");
  }
}

}  // namespace
