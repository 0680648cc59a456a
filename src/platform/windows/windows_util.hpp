#pragma once

// What the Windows side of the seam shares: UTF-8 ↔ UTF-16 at the system's
// edge, paths in the form the wide calls take, system errors, and handles
// that close themselves.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace parvex_lib::platform::windows {

// UTF-16 from UTF-8; invalid bytes become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-8 from UTF-16; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// The path as the wide file calls take it: backslashes, and the "\\?\"
// form once it is too long for the classic limit, so that long paths work
// while short ones keep the system's usual checks (reserved names,
// trailing dots).
std::wstring system_path(const fs::path& path);

// The IoError for a system error number (GetLastError()), with the
// system's text.
IoError error_from_code(DWORD code);
// The IoError for GetLastError() now.
IoError last_error();

// A handle closed at the end of its scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : m_handle(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = m_handle;
    m_handle = nullptr;
    return h;
  }
  void reset() {
    if (valid())
      CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle = nullptr;
};

// Opens an existing file or folder with `access`, sharing it with every
// other reader and writer.
IoResult<Handle> open_existing(const fs::path& path, DWORD access, DWORD flags = 0);

// Writes all of `bytes` to `file`.
IoResult<void> write_whole(HANDLE file, std::string_view bytes);

// One argument of a command line, quoted so that the started program's
// parser gives it back unchanged.
std::wstring quoted_argument(std::wstring_view arg);

// Writes `bytes` to a new temporary file beside `path` with `attributes`,
// flushed to disk, and returns its name. On failure nothing is left.
IoResult<fs::path> write_sibling(const fs::path& path, std::string_view bytes, DWORD attributes);

// Replaces `path` with `bytes` through a temporary file beside it that gets
// `attributes`: written, flushed, then moved over `path`. On failure `path`
// is untouched and the temporary file is gone.
IoResult<void> replace_through_sibling(const fs::path& path, std::string_view bytes,
                                       DWORD attributes);

// A FILETIME from a point in time and back (100-ns ticks since 1601).
FILETIME to_file_time(std::chrono::system_clock::time_point when);
std::chrono::system_clock::time_point from_file_time(const FILETIME& time);

}  // namespace parvex_lib::platform::windows
