// Replacing a program file on Windows, the running one by renaming it
// aside first, and this system's name in the update feed.

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

using windows::last_error;
using windows::system_path;

std::string_view update_platform_key() {
  return "windows-x86_64";
}

namespace {

// The attributes a file replacing `path` gets: the old one's, all but
// read-only. Fails when `path` is missing, a folder or a link (a reparse
// point is not followed).
IoResult<DWORD> attributes_for_replacing(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(last_error());
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected(windows::error_from_code(ERROR_INVALID_PARAMETER));
  return attributes & ~FILE_ATTRIBUTE_READONLY;
}

fs::path aside_name(const fs::path& executable) {
  fs::path aside = executable;
  aside += ".old";
  return aside;
}

}  // namespace

IoResult<void> replace_file_keeping_mode(const fs::path& path, std::string_view bytes) {
  auto attributes = attributes_for_replacing(path);
  if (!attributes)
    return std::unexpected(attributes.error());
  return windows::replace_through_sibling(path, bytes, *attributes);
}

// Windows lets a running program's file be renamed, not replaced or removed.
IoResult<void> replace_running_program(const fs::path& executable, std::string_view bytes) {
  std::wstring target = system_path(executable);
  auto attributes = attributes_for_replacing(executable);
  if (!attributes)
    return std::unexpected(attributes.error());
  // The previous update's leftover goes first; while a copy of it still
  // runs, this update cannot be installed.
  std::wstring aside = system_path(aside_name(executable));
  if (!DeleteFileW(aside.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return std::unexpected(last_error());
  auto temp = windows::write_sibling(executable, bytes, *attributes);
  if (!temp)
    return std::unexpected(temp.error());
  std::wstring temp_name = system_path(*temp);
  auto fail = [&](IoError error) -> IoResult<void> {
    DeleteFileW(temp_name.c_str());
    return std::unexpected(std::move(error));
  };
  if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
    return fail(last_error());
  if (!MoveFileExW(temp_name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    IoError error = last_error();
    MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    return fail(std::move(error));
  }
  return {};
}

void remove_replaced_program(const fs::path& executable) {
  DeleteFileW(system_path(aside_name(executable)).c_str());
}

}  // namespace parvex_lib::platform
