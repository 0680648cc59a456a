// The updater's services on Windows: the feed's name for this platform and
// replacing a file with new bytes.

#include <array>

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

using windows::Handle;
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
  std::array<unsigned char, 6> noise;
  random_bytes(noise);
  std::wstring temp = target + L".new-";
  for (unsigned char b : noise)
    temp += static_cast<wchar_t>(L'a' + (b % 26));
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          attributes & ~FILE_ATTRIBUTE_READONLY, nullptr));
  if (!file.valid())
    return std::unexpected(last_error());
  auto fail = [&](IoError error) -> IoResult<void> {
    file.reset();
    DeleteFileW(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = windows::write_whole(file.get(), bytes); !written)
    return fail(written.error());
  if (!FlushFileBuffers(file.get()))
    return fail(last_error());
  file.reset();
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(last_error());
  return {};
}

}  // namespace parvex_lib::platform
