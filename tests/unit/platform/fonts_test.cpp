// Finding installed fonts by family. What every implementation must do:
// the default font is a real file, with a face that file has; a family is
// found whatever the case of its name; an unknown family is not found
// rather than substituted. On Windows, how the registry's list is read:
// per-user fonts, each name of a value, the faces of collections.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace platform = parvex_lib::platform;
namespace fs = std::filesystem;
using parvex_test::TempDir;

namespace {

// A family installed here, among those the supported systems ship or
// scripts/setup installs; empty when none is.
std::string installed_family() {
  for (const char* family : {"WenQuanYi Micro Hei", "Microsoft YaHei", "Segoe UI", "DejaVu Sans"})
    if (platform::find_font(family))
      return family;
  return {};
}

// The number of faces of a font file: a collection ("ttcf") says so in its
// header, any other font file holds one.
std::optional<std::uint32_t> faces_in(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 12> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size()))
    return std::nullopt;
  auto big_endian = [&](std::size_t at) {
    return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
           std::uint32_t{header[at + 2]} << 8 | header[at + 3];
  };
  if (big_endian(0) != 0x74746366)  // "ttcf"
    return 1;
  return big_endian(8);
}

TEST(FindFont, TheDefaultIsAnInstalledFontFileAndOneOfItsFaces) {
  const std::optional<platform::FontFile> font = platform::find_font("");
  ASSERT_TRUE(font.has_value()) << "no default font for text watermarks";
  EXPECT_TRUE(fs::is_regular_file(font->path)) << font->path;
  const std::optional<std::uint32_t> faces = faces_in(font->path);
  ASSERT_TRUE(faces.has_value()) << "unreadable font file " << font->path;
  EXPECT_GE(font->face_index, 0);
  EXPECT_LT(static_cast<std::uint32_t>(font->face_index), *faces) << font->path;
}

TEST(FindFont, AFamilyIsFoundWhateverTheCaseOfItsName) {
  const std::string family = installed_family();
  if (family.empty())
    GTEST_SKIP() << "none of the usual families is installed";
  std::string upper = family;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto named = platform::find_font(family);
  const auto shouted = platform::find_font(upper);
  ASSERT_TRUE(shouted.has_value()) << upper;
  EXPECT_EQ(shouted->path, named->path);
  EXPECT_EQ(shouted->face_index, named->face_index);
}

TEST(FindFont, AnUnknownFamilyIsNotFoundRatherThanSubstituted) {
  // Made-up names, and made-up names in the shapes the systems' own lists
  // use (a format suffix, several families joined by "&").
  const std::vector<std::string> families = {
      "No Such Family 7f3a",
      "Sans Serif Nonexistent Typeface",
      "No Such Family 7f3a (TrueType)",
      "No Such One 7f3a & No Such Two 7f3a",
      "不存在的字体 7f3a",
  };
  for (const std::string& family : families) {
    SCOPED_TRACE(family);
    EXPECT_FALSE(platform::find_font(family).has_value());
  }
}

#ifdef _WIN32

constexpr wchar_t kFontsKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// A value in the current user's font list for the length of a test.
class UserFontValue {
 public:
  UserFontValue(std::wstring name, const std::wstring& file) : m_name(std::move(name)) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kFontsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return;
    m_written =
        RegSetValueExW(key, m_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                       static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  ~UserFontValue() { remove(); }
  UserFontValue(const UserFontValue&) = delete;
  UserFontValue& operator=(const UserFontValue&) = delete;

  bool written() const { return m_written; }
  void remove() {
    if (m_written)
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kFontsKey, m_name.c_str());
    m_written = false;
  }

 private:
  std::wstring m_name;
  bool m_written = false;
};

// A per-user font, by its full path, in a value that lists two families:
// each is found, in any case; the second is the collection's second face
// when the file's own names do not say otherwise (they do not know these
// names); a single font's face is always 0.
TEST(FindFontWindows, PerUserFontsAreFoundByEachOfTheirNamesInAnyCase) {
  const std::optional<platform::FontFile> installed = platform::find_font("");
  ASSERT_TRUE(installed.has_value());
  TempDir dir;
  const fs::path copy = dir.path() / (L"probe" + installed->path.extension().native());
  fs::copy_file(installed->path, copy);
  const bool collection = faces_in(copy).value_or(1) > 1;

  UserFontValue value(L"Parvex Probe One & Parvex Probe Two (TrueType)", copy.native());
  ASSERT_TRUE(value.written());
  const struct {
    std::string family;
    int face;
  } cases[] = {
      {"Parvex Probe One", 0},
      {"parvex probe one", 0},
      {"PARVEX PROBE TWO", collection ? 1 : 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const std::optional<platform::FontFile> font = platform::find_font(c.family);
    ASSERT_TRUE(font.has_value());
    EXPECT_TRUE(fs::equivalent(font->path, copy)) << font->path;
    EXPECT_EQ(font->face_index, c.face);
  }
  // Only whole names count.
  EXPECT_FALSE(platform::find_font("Parvex Probe").has_value());
  EXPECT_FALSE(platform::find_font("Parvex Probe One & Parvex Probe Two").has_value());

  value.remove();
  EXPECT_FALSE(platform::find_font("Parvex Probe One").has_value());
}

// A listed font whose file is gone, or that is a bitmap font, is no font to
// draw with.
TEST(FindFontWindows, ListedFilesThatCannotBeDrawnAreSkipped) {
  TempDir dir;
  const fs::path bitmap = dir.path() / L"probe.fon";
  std::ofstream(bitmap) << "not an outline font";
  UserFontValue missing(L"Parvex Probe Missing (TrueType)", (dir.path() / L"gone.ttf").native());
  UserFontValue fon(L"Parvex Probe Bitmap", bitmap.native());
  ASSERT_TRUE(missing.written() && fon.written());
  EXPECT_FALSE(platform::find_font("Parvex Probe Missing").has_value());
  EXPECT_FALSE(platform::find_font("Parvex Probe Bitmap").has_value());
}

// The face of a collection is the one whose own names give the family:
// Windows lists Microsoft YaHei's two faces in one value, Wine lists each
// family of WenQuanYi Micro Hei as a value of its own.
TEST(FindFontWindows, CollectionFacesFollowTheFontsOwnNames) {
  const struct {
    std::string family;
    int face;
  } cases[] = {
      {"Microsoft YaHei", 0},
      {"Microsoft YaHei UI", 1},
      {"WenQuanYi Micro Hei", 0},
      {"WenQuanYi Micro Hei Mono", 1},
  };
  int installed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const std::optional<platform::FontFile> font = platform::find_font(c.family);
    if (!font)
      continue;
    ++installed;
    EXPECT_EQ(font->face_index, c.face) << font->path;
  }
  if (installed == 0)
    GTEST_SKIP() << "neither Microsoft YaHei nor WenQuanYi Micro Hei is installed";
}

#endif

}  // namespace
