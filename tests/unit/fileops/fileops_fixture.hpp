#pragma once

// Helpers shared by the file-operation tests: a time-zone switch, the
// undo state with its records, and file times and modes read back.

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "fileops/fileops.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {

// Sets the process's time zone (the TZ variable) for one test and puts the
// earlier setting back afterwards.
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ"))
      m_saved = old;
    parvex_test::set_env_var("TZ", zone);
    ::tzset();
  }
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;
  ~TimeZoneGuard() {
    if (m_saved) {
      parvex_test::set_env_var("TZ", m_saved->c_str());
    } else {
      parvex_test::unset_env_var("TZ");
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
  auto stat = parvex_lib::platform::stat_following_links(path);
  return stat ? stat->modified : std::chrono::system_clock::time_point{};
}

// Sets the modification time of `path`.
inline void set_modified_time(const std::filesystem::path& path,
                              std::chrono::system_clock::time_point when) {
  (void)parvex_lib::platform::set_modification_time(path,
                                                    std::chrono::floor<std::chrono::seconds>(when));
}

#ifndef _WIN32
// The permission bits of `path`.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}
#endif

// A file reference for `name` in `dir`.
inline parvex_lib::FileRef ref(const TempDir& dir, const std::string& name) {
  namespace platform = parvex_lib::platform;
  return {dir.text(name), platform::path_to_utf8(platform::path_from_utf8(name).filename())};
}

}  // namespace parvex_test
