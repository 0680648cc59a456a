// Folder listings and entry kinds on Linux, through std::filesystem.

#include "platform/platform.hpp"

namespace parvex_lib::platform {

namespace {

// A symbolic link that was not followed lands in the default case and counts as Other, as do
// sockets, pipes and devices.
EntryKind kind_of(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::not_found:
      return EntryKind::Missing;
    case fs::file_type::regular:
      return EntryKind::File;
    case fs::file_type::directory:
      return EntryKind::Folder;
    default:
      return EntryKind::Other;
  }
}

}  // namespace

EntryKind entry_kind(const fs::path& path, Links links) {
  std::error_code ec;
  fs::file_status status =
      links == Links::Follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
  // No entry can exist under a name the file system refuses as too long. This test must precede
  // the next one, which would answer Other.
  if (ec == std::errc::filename_too_long)
    return EntryKind::Missing;
  // A missing path can set ec too, so its type is checked as well; only other failures, such as a
  // denied search permission, become Other.
  if (ec && status.type() != fs::file_type::not_found)
    return EntryKind::Other;
  return kind_of(status);
}

IoResult<std::vector<FolderEntry>> list_folder(const fs::path& folder, Links links) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return std::unexpected(io_error_from(ec));
  std::vector<FolderEntry> entries;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Each entry gets its own error code, so one whose status cannot be read is listed as Other
    // and does not end the loop through ec.
    std::error_code status_ec;
    fs::file_status status =
        links == Links::Follow ? it->status(status_ec) : it->symlink_status(status_ec);
    EntryKind kind = status_ec ? EntryKind::Other : kind_of(status);
    // The entry's path is the folder as the caller gave it, joined with
    // the name.
    fs::path name = it->path().filename();
    entries.push_back(FolderEntry{folder / name, path_to_utf8(name), kind});
  }
  return entries;
}

bool same_entry(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Symbolic links are followed and the files themselves compared, so two hard links to one file
  // match. An error, such as a missing path, gives false.
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace parvex_lib::platform
