#pragma once

// Helpers shared by the file-operation tests: a time-zone switch, the
// undo state with its records, and file times and modes read back.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "fileops/fileops.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {

// Sets the process's time zone (the TZ variable) for one test and puts the
// earlier setting back afterwards.
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ"))
      m_saved = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;
  ~TimeZoneGuard() {
    if (m_saved) {
      ::setenv("TZ", m_saved->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> m_saved;
};

// The instant of a UTC calendar time.
inline std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h = 0,
                                                 int mi = 0, int s = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// The modification time of `path` as the system reports it.
inline std::chrono::system_clock::time_point modified_time(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Sets the modification time of `path`.
inline void set_modified_time(const std::filesystem::path& path,
                              std::chrono::system_clock::time_point when) {
  auto since = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch());
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(since.count()), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The permission bits of `path`.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A file reference for `name` in `dir`.
inline parvex_lib::fileops::FileRef ref(const TempDir& dir, const std::string& name) {
  return {dir.text(name), std::filesystem::path(name).filename().string()};
}

}  // namespace parvex_test
