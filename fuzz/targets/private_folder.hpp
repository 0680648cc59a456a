#pragma once

// A folder of the fuzz process's own, for the entry points that read a
// file by its path: /dev/shm (or /tmp)/parvex-fuzz-<target>-<pid>/, made on first use
// and removed with everything in it when the process ends. Nothing the
// targets write goes anywhere else.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace parvex_fuzz {

namespace fs = std::filesystem;

inline fs::path& private_folder_slot() {
  static fs::path folder;
  return folder;
}

inline void remove_private_folder() {
  std::error_code ignored;
  if (!private_folder_slot().empty())
    fs::remove_all(private_folder_slot(), ignored);
}

// /dev/shm where the system has it, so that the flushes some entry points
// make (recovery syncs the journal folder) cost nothing; else /tmp.
inline fs::path memory_backed_temp() {
  std::error_code ignored;
  if (fs::is_directory("/dev/shm", ignored))
    return "/dev/shm";
  return fs::temp_directory_path();
}

// The process's folder for `target`.
inline const fs::path& private_folder(std::string_view target) {
  fs::path& folder = private_folder_slot();
  if (folder.empty()) {
    folder = memory_backed_temp() /
             ("parvex-fuzz-" + std::string(target) + "-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::atexit(remove_private_folder);
  }
  return folder;
}

// Writes `bytes` as the file `path` (replacing it), as plain bytes. The
// old file is removed first: a file cut short and written again is flushed
// to the disk on close by some file systems, which slows every run.
inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  fs::remove(path, ignored);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace parvex_fuzz
