// File metadata on Windows: size and times, the read-only and hidden
// attributes, setting file times; and reading a file in pieces.

#include <memory>

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

using std::chrono::system_clock;
using windows::last_error;
using windows::system_path;

bool is_name_taken(const IoError& error) {
  return error.code == ERROR_ALREADY_EXISTS || error.code == ERROR_FILE_EXISTS;
}

namespace {

// What the system tells of the file `path` names, following links: opening
// the file goes through them to what they name, as stat does.
IoResult<BY_HANDLE_FILE_INFORMATION> file_information(const fs::path& path) {
  auto file = windows::open_existing(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file)
    return std::unexpected(file.error());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file->get(), &info))
    return std::unexpected(last_error());
  return info;
}

}  // namespace

IoResult<FileStat> stat_following_links(const fs::path& path) {
  auto got = file_information(path);
  if (!got)
    return std::unexpected(got.error());
  const BY_HANDLE_FILE_INFORMATION& info = *got;
  std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return FileStat{size, windows::from_file_time(info.ftLastWriteTime)};
}

IoResult<void> read_in_pieces(const fs::path& path, std::size_t piece_size,
                              const std::function<void(std::span<const unsigned char>)>& consume) {
  auto file = windows::open_existing(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file)
    return std::unexpected(file.error());
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(piece_size);
  for (;;) {
    // Fill the whole piece where the file allows, so that every piece but
    // the last has the full size.
    std::size_t filled = 0;
    while (filled < piece_size) {
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(piece_size - filled, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(file->get(), buffer.get() + filled, want, &got, nullptr))
        return std::unexpected(last_error());
      if (got == 0)
        break;
      filled += got;
    }
    if (filled > 0)
      consume(std::span<const unsigned char>(buffer.get(), filled));
    if (filled < piece_size)
      return {};
  }
}

namespace {

// Sets or clears one attribute bit and keeps the others.
IoResult<void> change_attribute(const fs::path& path, DWORD bit, AttributeChange change) {
  std::wstring name = system_path(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(last_error());
  DWORD wanted = change == AttributeChange::Set ? attributes | bit : attributes & ~bit;
  if (wanted == attributes)
    return {};
  // SetFileAttributesW takes only the bits a caller may set; "normal" means none.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_TEMPORARY;
  wanted &= kSettable;
  if (!SetFileAttributesW(name.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted))
    return std::unexpected(last_error());
  return {};
}

// Sets the creation time, the last-write time, or both; the others stay.
IoResult<void> set_times(const fs::path& path, const FILETIME* created, const FILETIME* written) {
  // Writing attributes is allowed on a read-only file, as it is on Linux
  // for the owner.
  auto file = windows::open_existing(path, FILE_WRITE_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file)
    return std::unexpected(file.error());
  if (!SetFileTime(file->get(), created, nullptr, written))
    return std::unexpected(last_error());
  return {};
}

}  // namespace

IoResult<void> set_read_only(const fs::path& path, AttributeChange change) {
  return change_attribute(path, FILE_ATTRIBUTE_READONLY, change);
}

IoResult<FileAttributes> read_attributes(const fs::path& path) {
  auto got = file_information(path);
  if (!got)
    return std::unexpected(got.error());
  const BY_HANDLE_FILE_INFORMATION& info = *got;
  return FileAttributes{(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0,
                        (info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0,
                        windows::from_file_time(info.ftLastWriteTime),
                        windows::from_file_time(info.ftCreationTime)};
}

bool can_change(FileFeature) {
  return true;
}

IoResult<void> set_hidden(const fs::path& path, AttributeChange change) {
  return change_attribute(path, FILE_ATTRIBUTE_HIDDEN, change);
}

IoResult<void> set_modification_time(const fs::path& path, system_clock::time_point when) {
  FILETIME time = windows::to_file_time(when);
  return set_times(path, nullptr, &time);
}

IoResult<void> set_creation_time(const fs::path& path, system_clock::time_point when) {
  FILETIME time = windows::to_file_time(when);
  return set_times(path, &time, nullptr);
}

}  // namespace parvex_lib::platform
