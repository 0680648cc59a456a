#pragma once

// Whether a file system keeps the creation time a program sets. NTFS does;
// Wine on a Linux file system accepts the call and keeps nothing, so the
// tests check the creation time only where it can be read back.

#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace parvex_test {

inline bool keeps_creation_time(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / "creation-time-probe";
  std::ofstream(probe) << "probe";
  HANDLE file = CreateFileW(probe.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME wanted{0x12345600u, 0x01c00000u};  // 1999, far from now
  FILETIME got{};
  bool kept =
      SetFileTime(file, &wanted, nullptr, nullptr) && GetFileTime(file, &got, nullptr, nullptr) &&
      got.dwLowDateTime == wanted.dwLowDateTime && got.dwHighDateTime == wanted.dwHighDateTime;
  CloseHandle(file);
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return kept;
}

}  // namespace parvex_test

#endif
