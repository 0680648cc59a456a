#include "intake/intake.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"

namespace parvex_lib::intake {

namespace {

namespace fs = std::filesystem;

// Opens a folder for listing; a folder that cannot be opened (gone, no
// permission) is simply not walked.
void open_folder(std::vector<fs::directory_iterator>& stack, const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec)
    stack.push_back(std::move(it));
}

// Lists the regular files below `start`, depth first. The open folders are
// kept on an explicit stack, so a very deep tree cannot exhaust the call
// stack. A folder whose listing fails half way is left at that point.
void walk(const fs::path& start, std::vector<std::string>& out) {
  std::vector<fs::directory_iterator> stack;
  open_folder(stack, start);
  while (!stack.empty()) {
    fs::directory_iterator& current = stack.back();
    if (current == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    fs::directory_entry entry = *current;
    std::error_code ec;
    current.increment(ec);  // on failure the iterator becomes the end
    // symlink_status() does not follow links: a link is neither listed nor
    // entered, so a link cycle cannot trap the walk.
    fs::file_status status = entry.symlink_status(ec);
    if (ec)
      continue;
    if (fs::is_regular_file(status)) {
      out.push_back(platform::path_to_utf8(entry.path()));
    } else if (fs::is_directory(status)) {
      open_folder(stack, entry.path());
    }
  }
}

}  // namespace

std::vector<std::string> scan_folder(std::string_view folder) {
  fs::path start = platform::path_from_utf8(folder);
  std::error_code ec;
  // The start itself is looked at through links: the user picked it.
  fs::file_status status = fs::status(start, ec);
  if (ec)
    return {};
  if (fs::is_regular_file(status))
    return {platform::path_to_utf8(start)};
  std::vector<std::string> out;
  if (fs::is_directory(status))
    walk(start, out);
  return out;
}

std::vector<std::string> add_files(std::span<const std::string> paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (platform::exists_following_links(platform::path_from_utf8(p)))
      out.push_back(p);
  }
  return out;
}

}  // namespace parvex_lib::intake
