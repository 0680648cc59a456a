// Folder listings and entry kinds on Windows, with the wide calls, so that
// long paths and every name work.

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

using windows::system_path;

namespace {

// These codes all mean that nothing has that name: a malformed or overlong name cannot exist
// either. Other failures, such as a denied access, become EntryKind::Other in the callers.
bool is_not_found(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE ||
         error == ERROR_BAD_NETPATH;
}

// Attributes of 0x410 (folder 0x10 plus reparse point 0x400) give Other under Links::Keep but
// Folder under Links::Follow, where the link bit is ignored.
EntryKind kind_from_attributes(DWORD attributes, Links links) {
  // A link or junction, when not looked through.
  if (links == Links::Keep && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return EntryKind::Other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
}

// What a link finally names: opening goes through it.
EntryKind kind_through_links(const fs::path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened as a handle. A link whose target
  // is gone fails here with a not-found code and so counts as Missing.
  auto file = windows::open_existing(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file)
    return is_not_found(static_cast<DWORD>(file.error().code)) ? EntryKind::Missing
                                                               : EntryKind::Other;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file->get(), &info))
    return EntryKind::Other;
  return kind_from_attributes(info.dwFileAttributes, Links::Follow);
}

}  // namespace

EntryKind entry_kind(const fs::path& path, Links links) {
  if (links == Links::Follow)
    return kind_through_links(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  // This call describes a link itself, not its target, so links can be told apart without opening
  // anything.
  if (!GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data))
    return is_not_found(GetLastError()) ? EntryKind::Missing : EntryKind::Other;
  return kind_from_attributes(data.dwFileAttributes, Links::Keep);
}

IoResult<std::vector<FolderEntry>> list_folder(const fs::path& folder, Links links) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW(system_path(folder / "*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE)
    return std::unexpected(windows::last_error());
  std::vector<FolderEntry> entries;
  do {
    std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..")
      continue;
    fs::path path = folder / fs::path(std::wstring(name));
    bool is_link = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // The search already gives each entry's attributes, so a file is opened just for links that
    // are to be followed. A dangling link stays in the list, with the kind Missing.
    EntryKind kind = links == Links::Follow && is_link
                         ? kind_through_links(path)
                         : kind_from_attributes(data.dwFileAttributes, links);
    // The name views the search buffer, not the moved path, so it is still valid here; the next
    // FindNextFileW overwrites it.
    entries.push_back(FolderEntry{std::move(path), windows::narrow(name), kind});
  } while (FindNextFileW(search, &data));
  // A listing that fails half way gives what was read up to there.
  FindClose(search);
  return entries;
}

// Volume serial number and file index together identify a file, so two hard links, or a link and
// its target, compare equal. If either path cannot be opened the answer is false, even for two
// equal paths.
bool same_entry(const fs::path& a, const fs::path& b) {
  auto identity = [](const fs::path& path) -> std::optional<BY_HANDLE_FILE_INFORMATION> {
    auto file = windows::open_existing(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file->get(), &info))
      return std::nullopt;
    return info;
  };
  auto first = identity(a);
  auto second = identity(b);
  return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh &&
         first->nFileIndexLow == second->nFileIndexLow;
}

}  // namespace parvex_lib::platform
