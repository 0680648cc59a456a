#include "diagnostics/diagnostics.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>

#include <chrono>
#include <exception>
#include <shared_mutex>

#include "diagnostics/utc_daily_file_sink.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::diagnostics {

namespace {

// The queue never blocks a caller: when it is full the oldest line gives way.
constexpr std::size_t kQueueItems = 128000;
constexpr std::size_t kWriterThreads = 1;

// Everything start_logging() sets up. The logger is kept here rather than in
// spdlog's registry so that no other code can log around the filter.
struct LoggingState {
  std::shared_mutex mutex;
  bool running = false;
  Filter filter = Filter::parse("");
  DiagnosticBuffer* buffer = nullptr;
  std::shared_ptr<UtcDailyFileSink> sink;
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> logger;
};

// A function-local static, so that code logging from another static's
// constructor finds it built.
LoggingState& state() {
  static LoggingState s;
  return s;
}

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::err;
}

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Builds the writer thread and the logger in front of `sink`. Fails only
// when the thread cannot start.
std::expected<void, std::string> start_writer(LoggingState& s,
                                              std::shared_ptr<UtcDailyFileSink> sink) {
  try {
    auto pool = std::make_shared<spdlog::details::thread_pool>(kQueueItems, kWriterThreads);
    auto logger = std::make_shared<spdlog::async_logger>(
        "parvex", sink, pool, spdlog::async_overflow_policy::overrun_oldest);
    logger->set_level(spdlog::level::trace);  // the Filter decides, not spdlog
    // Warnings and errors reach the disk at once; other lines when the file
    // buffer fills or the guard is dropped.
    logger->flush_on(spdlog::level::warn);
    s.sink = std::move(sink);
    s.pool = std::move(pool);
    s.logger = std::move(logger);
    return {};
  } catch (...) {
    return std::unexpected("failed to start the log writer: " +
                           describe_exception(std::current_exception()));
  }
}

// Lets the writer thread finish every queued line, then closes the file.
// Called with the state locked, so no new line can slip in meanwhile.
void stop_writer(LoggingState& s) {
  // The pool's destructor queues one stop message behind the lines still
  // waiting and joins the thread: by then every line has been written. The
  // logger outlives the thread, so it is destroyed here rather than by
  // whichever queued line happened to hold it last.
  s.pool.reset();
  s.logger.reset();
  if (s.sink)
    s.sink->flush();
  s.sink.reset();
  s.buffer = nullptr;
  s.filter = Filter::parse("");
  s.running = false;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "ERROR";
}

void push_entry(DiagnosticBuffer& buffer, DiagnosticEntry entry) {
  auto list = buffer.lock();
  list->entries.push_back(std::move(entry));
  while (list->entries.size() > list->capacity)
    list->entries.pop_front();
}

std::string export_diagnostics(DiagnosticBuffer& buffer) {
  auto list = buffer.lock();
  std::string out;
  for (const DiagnosticEntry& entry : list->entries) {
    fmt::format_to(std::back_inserter(out), "[{}] [{}] {}\n", entry.timestamp, entry.level,
                   entry.message);
    if (entry.details) {
      out += "  ";
      out += json::to_compact(*entry.details);
      out += '\n';
    }
  }
  return out;
}

LogGuard::LogGuard() = default;

LogGuard::LogGuard(LogGuard&& other) noexcept : m_active(std::exchange(other.m_active, false)) {}

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    LogGuard old(std::move(*this));
    m_active = std::exchange(other.m_active, false);
  }
  return *this;
}

LogGuard::~LogGuard() {
  if (!m_active)
    return;
  LoggingState& s = state();
  std::unique_lock lock(s.mutex);
  stop_writer(s);
}

std::expected<LogGuard, std::string> start_logging(const std::filesystem::path& log_dir,
                                                   DiagnosticBuffer& buffer) {
  LoggingState& s = state();
  {
    std::unique_lock lock(s.mutex);
    if (s.running)
      return std::unexpected(std::string("logging is already running"));
    auto sink = UtcDailyFileSink::open(log_dir, std::chrono::system_clock::now());
    if (!sink) {
      return std::unexpected(
          fmt::format("failed to create initial log file: {}", sink.error().display()));
    }
    TRY_VOID(start_writer(s, std::move(*sink)));
    s.filter = Filter::parse(platform::get_env("PARVEX_LOG").value_or(""));
    s.buffer = &buffer;
    s.running = true;
  }
  LogGuard guard;
  guard.m_active = true;
  log(Level::Info, "parvex_lib::diagnostics",
      fmt::format("Tracing initialized, log dir: {}", platform::path_to_utf8(log_dir)));
  return guard;
}

void log(Level level, std::string_view target, std::string_view message) {
  LoggingState& s = state();
  std::shared_lock lock(s.mutex);
  if (!s.running)
    return;
  if (s.filter.enabled(level, target)) {
    s.logger->log(spdlog_level(level),
                  fmt::format("{:>5} {}: {}", level_name(level), target, message));
  }
  if (level <= Level::Warn && s.buffer != nullptr) {
    push_entry(*s.buffer, DiagnosticEntry{utc_timestamp(), std::string(level_name(level)),
                                          std::string(message), std::nullopt});
  }
}

}  // namespace parvex_lib::diagnostics
