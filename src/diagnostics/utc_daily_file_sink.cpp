#include "diagnostics/utc_daily_file_sink.hpp"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>

#include <cstdio>
#include <string_view>

#include "base/base.hpp"

namespace parvex_lib::diagnostics {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Tracing-style lines: the level and target are part of the message text.
constexpr const char* kLinePattern = "%Y-%m-%dT%H:%M:%S.%fZ %v";

Clock::time_point next_utc_midnight(Clock::time_point when) {
  return std::chrono::floor<std::chrono::days>(when) + std::chrono::days(1);
}

}  // namespace

std::string log_file_name(Clock::time_point when) {
  std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(when)};
  return fmt::format("parvex.log.{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

UtcDailyFileSink::UtcDailyFileSink(fs::path dir, platform::AppendFile file, fs::path path,
                                   Clock::time_point opened_at)
    : m_dir(std::move(dir)),
      m_file(std::move(file)),
      m_path(std::move(path)),
      m_next_midnight(next_utc_midnight(opened_at)) {}

// The file flushes what it holds as it closes.
UtcDailyFileSink::~UtcDailyFileSink() = default;

std::expected<std::shared_ptr<UtcDailyFileSink>, platform::IoError> UtcDailyFileSink::open(
    const fs::path& dir, Clock::time_point now) {
  fs::path path = dir / log_file_name(now);
  platform::AppendFile file = TRY(platform::open_for_append(path));
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<UtcDailyFileSink> sink(
      new UtcDailyFileSink(dir, std::move(file), std::move(path), now));
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kLinePattern, spdlog::pattern_time_type::utc, std::string("\n")));
  return sink;
}

fs::path UtcDailyFileSink::current_path() {
  std::lock_guard lock(mutex_);
  return m_path;
}

void UtcDailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.time >= m_next_midnight)
    move_to_day_of(msg.time);
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // A failed write has nowhere better to be reported than the log itself.
  (void)m_file.write(std::string_view(line.data(), line.size()));
}

void UtcDailyFileSink::flush_() {
  (void)m_file.flush();
}

// The next day's midnight is set even when the new file cannot be created:
// the complaint then appears once per day, not once per line, and the lines
// go on into the file that is open.
void UtcDailyFileSink::move_to_day_of(Clock::time_point when) {
  m_next_midnight = next_utc_midnight(when);
  fs::path path = m_dir / log_file_name(when);
  auto file = platform::open_for_append(path);
  if (!file) {
    fmt::print(stderr, "Couldn't create writer for logs: {}\n", file.error().display());
    std::fflush(stderr);
    return;
  }
  m_file = std::move(*file);
  m_path = std::move(path);
}

}  // namespace parvex_lib::diagnostics
