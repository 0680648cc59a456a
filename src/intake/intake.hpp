#pragma once

// Turning what the user picked into a list of file paths.
//
// scan_folder() walks a folder depth first and lists every regular file
// below it, each folder in natural name order; add_files() keeps the given
// paths that exist; stat_files() tells the page what it sorts the list by.
// None fails: what cannot be read is skipped or reported as unknown.
// The walk reads each folder through platform::list_folder(), as the page's
// folder picker does.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/metadata.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::intake {

// Every regular file at or below `folder`, depth first, each folder's
// entries in natural name order (natural_less), files and subfolders
// together, as a file manager shows them. The file system's own order is
// arbitrary, and a Number rule would count in an order nobody sees.
// Links below the start are neither followed nor listed; a start that is a
// link is followed; a start that is a regular file is listed alone.
// Unreadable entries are skipped; a missing start gives an empty list.
// Each path is `folder` joined with the names below it.
std::vector<std::string> scan_folder(std::string_view folder);

// The given paths whose metadata can be read (following links), unchanged
// and in order; duplicates are kept, folders are not expanded.
std::vector<std::string> add_files(std::span<const std::string> paths);

// What a command line names, as files: each path that is a file (links
// followed) stands for itself, each folder for its files as scan_folder
// lists them, in the order given. A file named twice (by itself and
// through its folder, say) is listed once: a second copy would only
// collide with the first in a run. A path that is neither is a failure,
// with why in the system's words where it has some (for a missing path,
// those of opening it, as the runs report a file that is not there).
struct PathFailure {
  std::string path;
  std::string error;
};
struct GatheredFiles {
  std::vector<std::string> files;
  std::vector<PathFailure> failures;
};
GatheredFiles gather_files(std::span<const std::string> paths);

// A folder as the page's own file and folder pickers show it: every entry,
// a link as what it points to, folders first and then by name, byte for
// byte. `folder` must be absolute; empty stands for the home folder. It is
// opened as given, so that "file.txt/.." fails as the system says, and
// listed under its clean name (no ".", "..", doubled or trailing
// separators). Fails with "请给出完整的文件夹路径" for a relative path (or no
// home folder) and "无法打开文件夹 {folder}: {system text}".
struct PickerEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
};
struct PickerListing {
  std::string path;                   // the folder's clean name
  std::optional<std::string> parent;  // nothing for a root
  std::vector<PickerEntry> entries;
};
std::expected<PickerListing, std::string> list_for_picker(std::string_view folder);

// The order people expect of names: letters compared without regard to case
// (full Unicode case folding), runs of ASCII digits compared by their value,
// so "IMG_2" < "img_3" < "IMG_10". Names equal that way (only case or
// leading zeros differ) are ordered by their bytes, so the order is total.
bool natural_less(std::string_view a, std::string_view b);

// What the page sorts a file list by: the size and the last change of each
// path (following links), and the date taken of each photo or video (only
// files whose extension metadata::may_carry_date names are opened for it),
// in the given order; nothing for any of them when it cannot be read.
struct FileFacts {
  std::string path;
  std::optional<std::uint64_t> size;
  std::optional<std::chrono::system_clock::time_point> modified;
  std::optional<metadata::DateTime> taken;  // as the camera's clock showed it
};
std::vector<FileFacts> stat_files(std::span<const std::string> paths);

}  // namespace parvex_lib::intake
