#pragma once

// The platform seam: every service of the operating system that the core
// uses. Nothing outside src/platform includes an OS header; each function
// here is implemented once per OS (platform/linux, later platform/windows).
//
// Paths cross the seam as std::filesystem::path. Text that the user or the
// interface sent is turned into a path with path_from_utf8() and back with
// path_to_utf8(), so that the same bytes mean the same name on every OS.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parvex_lib::platform {

namespace fs = std::filesystem;

// An operating-system failure: the system's message and its error number.
struct IoError {
  int code = 0;
  std::string message;

  // "No such file or directory (os error 2)": the system's text, a blank and
  // the error number.
  std::string display() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// The IoError for an errno-style number.
IoError io_error_from_errno(int code);
// The IoError of a std::error_code raised by the standard library.
IoError io_error_from(const std::error_code& ec);

// ---- Text and paths -------------------------------------------------------

// A path from UTF-8 text, byte for byte; no normalisation.
fs::path path_from_utf8(std::string_view text);
// The text of a path as UTF-8. Bytes that are not valid UTF-8 are replaced
// by U+FFFD, so the result is always valid text.
std::string path_to_utf8(const fs::path& path);
// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// ---- Locations --------------------------------------------------------------

// The full path of the running executable, when the system can tell.
std::optional<fs::path> executable_path();

// The per-user folder under which programs keep their data (on Linux
// $XDG_DATA_HOME, or ~/.local/share). Fails when neither is known.
IoResult<fs::path> user_data_root();

// The value of an environment variable; nullopt when unset.
std::optional<std::string> get_env(const char* name);
// Sets an environment variable for this process and its children.
IoResult<void> set_env(const char* name, const std::string& value);

// ---- Files ----------------------------------------------------------------

// Renames `from` to `to` within one file system, failing (EEXIST) when `to`
// already exists: it never replaces anything.
IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to);

// Removes one file (not a folder).
IoResult<void> remove_file(const fs::path& path);

// Reads a whole file.
IoResult<std::string> read_file(const fs::path& path);

// Replaces the whole content of `path` with `bytes` without ever leaving a
// half-written file behind: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over
// `path`. On failure `path` is untouched and the temporary file is removed.
IoResult<void> write_file_replacing(const fs::path& path, std::string_view bytes);

// Creates `dir` and its missing parents; an existing folder is success.
IoResult<void> create_directories(const fs::path& dir);

// Whether metadata of `path` can be read, following links.
bool exists_following_links(const fs::path& path);

// ---- Process ----------------------------------------------------------------

// Fills `out` from the system's random source; ends the process if it fails.
void random_bytes(std::span<unsigned char> out);

}  // namespace parvex_lib::platform
