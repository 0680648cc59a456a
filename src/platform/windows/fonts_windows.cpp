// Installed fonts on Windows, from the registry's list of them: under
// SOFTWARE\Microsoft\Windows NT\CurrentVersion\Fonts each value names one
// or more families ("Microsoft YaHei & Microsoft YaHei UI (TrueType)") and
// holds the file ("msyh.ttc"). The machine's key lists the fonts installed
// for everyone, by names relative to the system's Fonts folder; the current
// user's key lists fonts installed for that user only, by full paths.

#include <shlobj.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

namespace {

constexpr wchar_t kFontsKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// The default for text watermarks: a sans serif that covers Chinese as well
// as Latin script (Microsoft YaHei), else the system's own sans serif.
// Arial and Tahoma follow, so that a system without either still draws
// Latin text. Wine lists the host's fonts in the registry but not its own
// Tahoma, so the common Linux sans serifs close the list (WenQuanYi Micro
// Hei covers Chinese too); Windows, which always has Segoe UI, never gets
// that far.
constexpr std::array<std::wstring_view, 6> kDefaultFamilies = {
    L"Microsoft YaHei", L"Segoe UI", L"Arial", L"Tahoma", L"WenQuanYi Micro Hei", L"DejaVu Sans"};

struct RegisteredFont {
  std::wstring names;  // the value's name: the families and the format
  std::wstring file;   // the value's data
};

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool ends_with_ignoring_case(std::wstring_view text, std::wstring_view end) {
  return text.size() >= end.size() && same_name(text.substr(text.size() - end.size()), end);
}

std::wstring_view trimmed(std::wstring_view text) {
  while (!text.empty() && text.front() == L' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == L' ')
    text.remove_suffix(1);
  return text;
}

std::wstring expanded(const std::wstring& text) {
  DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0)
    return text;
  std::wstring result(size, L'\0');
  size = ExpandEnvironmentStringsW(text.c_str(), result.data(), size);
  result.resize(size > 0 ? size - 1 : 0);
  return result;
}

// Every value of the font list under `root` that holds text.
std::vector<RegisteredFont> registered_fonts(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kFontsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return {};
  DWORD count = 0, longest_name = 0, longest_data = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest_name,
                   &longest_data, nullptr, nullptr);
  std::vector<RegisteredFont> fonts;
  std::wstring name(longest_name + 1, L'\0');
  std::wstring data(longest_data / sizeof(wchar_t) + 1, L'\0');
  for (DWORD i = 0; i < count; ++i) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    // A value added or lengthened since the count was taken is left out.
    if (RegEnumValueW(key, i, name.data(), &name_length, nullptr, &type,
                      reinterpret_cast<BYTE*>(data.data()), &data_bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      continue;
    std::wstring file(data.data(), data_bytes / sizeof(wchar_t));
    while (!file.empty() && file.back() == L'\0')
      file.pop_back();
    fonts.push_back({name.substr(0, name_length), type == REG_EXPAND_SZ ? expanded(file) : file});
  }
  RegCloseKey(key);
  return fonts;
}

// The families a value name lists: "A & B (TrueType)" gives A and B.
std::vector<std::wstring_view> families_in(std::wstring_view names) {
  for (std::wstring_view format : {L" (TrueType)", L" (OpenType)"}) {
    if (ends_with_ignoring_case(names, format)) {
      names.remove_suffix(format.size());
      break;
    }
  }
  std::vector<std::wstring_view> families;
  for (std::size_t start = 0;;) {
    std::size_t end = names.find(L'&', start);
    families.push_back(trimmed(names.substr(start, end - start)));
    if (end == std::wstring_view::npos)
      return families;
    start = end + 1;
  }
}

fs::path system_fonts_folder() {
  wchar_t* folder = nullptr;
  fs::path path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &folder))) {
    path = folder;
  } else {
    std::array<wchar_t, MAX_PATH> windows{};
    UINT length = GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
    if (length > 0 && length < windows.size())
      path = fs::path(std::wstring_view(windows.data(), length)) / L"Fonts";
  }
  CoTaskMemFree(folder);
  return path;
}

// Outline fonts only: those HarfBuzz shapes and FreeType draws at any size.
// The bitmap fonts (.fon) of the same list are left out.
bool is_outline_font(const fs::path& file) {
  std::wstring extension = file.extension().native();
  for (std::wstring_view known : {L".ttf", L".ttc", L".otf", L".otc"}) {
    if (same_name(extension, known))
      return true;
  }
  return false;
}

bool is_collection(const fs::path& file) {
  std::wstring extension = file.extension().native();
  return same_name(extension, L".ttc") || same_name(extension, L".otc");
}

// Big-endian numbers and UTF-16 text at offsets of a font file; nothing
// past its end.
class FontReader {
 public:
  explicit FontReader(const fs::path& path) : m_file(path, std::ios::binary) {}

  std::optional<std::uint32_t> number(std::uint64_t at, int bytes) {
    std::array<unsigned char, 4> raw{};
    if (!read(at, raw.data(), bytes))
      return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value = value << 8 | raw[i];
    return value;
  }
  std::optional<std::uint32_t> u32(std::uint64_t at) { return number(at, 4); }
  std::optional<std::uint32_t> u16(std::uint64_t at) { return number(at, 2); }

  std::optional<std::wstring> utf16(std::uint64_t at, std::uint32_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (!read(at, raw.data(), bytes))
      return std::nullopt;
    std::wstring text;
    for (std::uint32_t i = 0; i + 1 < bytes; i += 2)
      text.push_back(static_cast<wchar_t>(raw[i] << 8 | raw[i + 1]));
    return text;
  }

 private:
  bool read(std::uint64_t at, unsigned char* into, std::streamsize count) {
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(at));
    m_file.read(reinterpret_cast<char*>(into), count);
    return m_file.gcount() == count;
  }

  std::ifstream m_file;
};

constexpr std::uint32_t kCollectionTag = 0x74746366;  // "ttcf"
constexpr std::uint32_t kNameTableTag = 0x6E616D65;   // "name"
constexpr std::uint32_t kMostFaces = 1024;

// Whether the name table at `table` gives `family` as a family name (name 1)
// or a typographic family name (name 16), in any language, in the Unicode
// or Windows platform's UTF-16 strings.
bool name_table_lists(FontReader& font, std::uint64_t table, std::wstring_view family) {
  auto count = font.u16(table + 2);
  auto strings = font.u16(table + 4);
  if (!count || !strings)
    return false;
  for (std::uint32_t i = 0; i < *count; ++i) {
    std::uint64_t record = table + 6 + 12 * std::uint64_t{i};
    auto platform = font.u16(record);
    auto name_id = font.u16(record + 6);
    auto length = font.u16(record + 8);
    auto offset = font.u16(record + 10);
    if (!platform || !name_id || !length || !offset)
      return false;
    if ((*platform != 0 && *platform != 3) || (*name_id != 1 && *name_id != 16))
      continue;
    auto name = font.utf16(table + *strings + *offset, *length);
    if (name && same_name(*name, family))
      return true;
  }
  return false;
}

bool face_lists(FontReader& font, std::uint64_t face, std::wstring_view family) {
  auto tables = font.u16(face + 4);
  for (std::uint32_t i = 0; tables && i < *tables; ++i) {
    std::uint64_t record = face + 12 + 16 * std::uint64_t{i};
    if (font.u32(record) == kNameTableTag) {
      auto table = font.u32(record + 8);
      return table && name_table_lists(font, *table, family);
    }
  }
  return false;
}

// The face of a collection whose own names give `family`. Nothing when the
// file is not a collection or no face says so.
std::optional<int> face_named(const fs::path& file, std::wstring_view family) {
  FontReader font(file);
  auto count = font.u32(8);
  if (font.u32(0) != kCollectionTag || !count || *count > kMostFaces)
    return std::nullopt;
  for (std::uint32_t face = 0; face < *count; ++face) {
    auto offset = font.u32(12 + 4 * std::uint64_t{face});
    if (offset && face_lists(font, *offset, family))
      return static_cast<int>(face);
  }
  return std::nullopt;
}

// The face of `file` that holds `family`, the `position`th name of its
// registry value. The registry lists a collection's families in the order of
// its faces ("Cambria & Cambria Math" is cambria.ttc's faces 0 and 1), but
// nothing promises that, and Wine lists each family of a collection as a
// value of its own; so the faces' own names decide, and the position is the
// guess for a collection whose names cannot be read.
int face_index(const fs::path& file, std::wstring_view family, std::size_t position) {
  if (!is_collection(file))
    return 0;
  if (auto face = face_named(file, family))
    return *face;
  return static_cast<int>(position);
}

// The file of a registry value, when it is there: a name without a folder
// is in the system's Fonts folder.
std::optional<fs::path> existing_file(std::wstring_view file, const fs::path& fonts_folder) {
  fs::path path(file);
  if (path.is_relative())
    path = fonts_folder / path;
  if (!is_outline_font(path) || entry_kind(path, Links::Follow) != EntryKind::File)
    return std::nullopt;
  return path;
}

std::optional<FontFile> find_in(const std::vector<RegisteredFont>& fonts, std::wstring_view family,
                                const fs::path& fonts_folder) {
  for (const RegisteredFont& font : fonts) {
    std::vector<std::wstring_view> families = families_in(font.names);
    for (std::size_t position = 0; position < families.size(); ++position) {
      if (!same_name(families[position], family))
        continue;
      if (auto path = existing_file(font.file, fonts_folder))
        return FontFile{*path, face_index(*path, family, position)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FontFile> find_font(std::string_view family) {
  // Everyone's fonts first, then the current user's; read at every call, so
  // that a font installed while the program runs is found.
  std::vector<RegisteredFont> fonts = registered_fonts(HKEY_LOCAL_MACHINE);
  std::vector<RegisteredFont> own = registered_fonts(HKEY_CURRENT_USER);
  fonts.insert(fonts.end(), own.begin(), own.end());
  const fs::path fonts_folder = system_fonts_folder();
  if (!family.empty())
    return find_in(fonts, windows::widen(family), fonts_folder);
  for (std::wstring_view fallback : kDefaultFamilies) {
    if (auto font = find_in(fonts, fallback, fonts_folder))
      return font;
  }
  return std::nullopt;
}

}  // namespace parvex_lib::platform
