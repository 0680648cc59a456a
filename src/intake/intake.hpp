#pragma once

// Turning what the user picked into a list of file paths.
//
// scan_folder() walks a folder depth first and lists every regular file
// below it; add_files() keeps the given paths that exist. Neither fails:
// what cannot be read is skipped.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvex_lib::intake {

// Every regular file at or below `folder`, depth first, each folder's
// entries in the order the file system lists them (nothing is sorted).
// Links below the start are neither followed nor listed; a start that is a
// link is followed; a start that is a regular file is listed alone.
// Unreadable entries are skipped; a missing start gives an empty list.
// Each path is `folder` joined with the names below it.
std::vector<std::string> scan_folder(std::string_view folder);

// The given paths whose metadata can be read (following links), unchanged
// and in order; duplicates are kept, folders are not expanded.
std::vector<std::string> add_files(std::span<const std::string> paths);

}  // namespace parvex_lib::intake
