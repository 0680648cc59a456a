// The updater's services on Windows: the feed's name for this platform and
// replacing a file with new bytes.

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

using windows::last_error;
using windows::system_path;

std::string_view update_platform_key() {
  return "windows-x86_64";
}

IoResult<void> replace_file_keeping_mode(const fs::path& path, std::string_view bytes) {
  std::wstring target = system_path(path);
  // A link (reparse point) is not followed, and a folder is not a file.
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(last_error());
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected(windows::error_from_code(ERROR_INVALID_PARAMETER));
  // The new file gets the old one's attributes, all but read-only.
  return windows::replace_through_sibling(path, bytes, attributes & ~FILE_ATTRIBUTE_READONLY);
}

}  // namespace parvex_lib::platform
