#pragma once

// A folder under the system's temporary folder that is removed, with
// everything in it, when the object goes away.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace parvex_test {

namespace platform = parvex_lib::platform;

class TempDir {
 public:
  TempDir() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::array<unsigned char, 4> noise;
      platform::random_bytes(noise);
      std::string name = "parvex-test-";
      for (unsigned char b : noise)
        name += "0123456789abcdef"[b & 15];
      m_path = std::filesystem::temp_directory_path() / name;
      std::error_code ec;
      if (std::filesystem::create_directory(m_path, ec))
        return;
    }
    std::abort();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // Give back write permission first so that read-only test folders go too.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
  }

  const std::filesystem::path& path() const { return m_path; }
  // `name` is UTF-8 text, as the core receives names.
  std::filesystem::path operator/(std::string_view name) const {
    return m_path / platform::path_from_utf8(name);
  }
  // The path of `name` inside the folder as text, as the core receives paths.
  // Separators are the system's own ("\\" on Windows), as in the paths the
  // core puts together.
  std::string text(std::string_view name) const {
    return platform::path_to_utf8((*this / name).make_preferred());
  }

 private:
  std::filesystem::path m_path;
};

// Writes `content` to `path`, creating missing folders.
inline void write_text(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The whole content of `path`; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `text` with the system's own separators: "a/b" is "a\\b" on Windows.
inline std::string native(std::string text) {
#ifdef _WIN32
  for (char& c : text)
    if (c == '/')
      c = '\\';
#endif
  return text;
}

// Makes a symbolic link; false where the system makes none (Wine, or
// Windows without the right to).
inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec))
    std::filesystem::create_directory_symlink(target, link, ec);
  else
    std::filesystem::create_symlink(target, link, ec);
  return !ec;
}

// `text` as it stands between the quotes of a JSON string: backslashes
// (Windows paths) and quotes escaped.
inline std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"')
      out += '\\';
    out += c;
  }
  return out;
}

// The names of the entries directly in `dir`, for spotting files left behind.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(platform::path_to_utf8(entry.path().filename()));
  return names;
}

}  // namespace parvex_test
