#pragma once

// The file end of the logger, private to the diagnostics module (the unit
// tests include it to drive the day change with made-up times).
//
// One file per UTC day, "parvex.log.YYYY-MM-DD", opened for appending so
// that a second start on the same day continues the file. A line whose time
// lies past the midnight that followed the opening of the current file moves
// the writer to the file of the line's day. Files are never deleted.
//
// spdlog's own daily sinks follow local time and another naming scheme,
// hence this sink.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.hpp"

namespace parvex_lib::diagnostics {

// "parvex.log.YYYY-MM-DD" for the UTC day of `when`.
std::string log_file_name(std::chrono::system_clock::time_point when);

class UtcDailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (or creates) the file of the UTC day of `now` in `dir`, which
  // must exist. Lines are formatted as "{UTC time with microseconds}Z {text}".
  static std::expected<std::shared_ptr<UtcDailyFileSink>, platform::IoError> open(
      const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

  ~UtcDailyFileSink() override;

  // The file lines are currently appended to.
  std::filesystem::path current_path();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  UtcDailyFileSink(std::filesystem::path dir, platform::AppendFile file, std::filesystem::path path,
                   std::chrono::system_clock::time_point opened_at);

  void move_to_day_of(std::chrono::system_clock::time_point when);

  std::filesystem::path m_dir;
  platform::AppendFile m_file;
  std::filesystem::path m_path;
  std::chrono::system_clock::time_point m_next_midnight;
};

}  // namespace parvex_lib::diagnostics
