#include "diagnostics/diagnostics.hpp"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "diagnostics/utc_daily_file_sink.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::diagnostics {

namespace {

constexpr std::size_t kQueueLines = 128000;

// One line on its way to the file.
struct QueuedLine {
  spdlog::log_clock::time_point time;
  spdlog::level::level_enum level;
  std::string text;
};

// A bounded queue of lines in front of one writer thread. A caller never
// waits for the disk: a line that finds the queue full is dropped. The
// queue grows only as far as it is used, so a quiet program pays nothing
// for its capacity.
class LineWriter {
 public:
  explicit LineWriter(std::shared_ptr<UtcDailyFileSink> sink)
      : m_sink(std::move(sink)), m_thread([this] { run(); }) {}

  // Writes out every queued line, then stops the thread.
  ~LineWriter() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    m_sink->flush();
  }

  void push(QueuedLine line) {
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.size() >= kQueueLines)
        return;
      m_queue.push_back(std::move(line));
    }
    m_wake.notify_one();
  }

 private:
  void run() {
    std::deque<QueuedLine> batch;
    while (true) {
      {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
          return;  // stopping, and everything is written
        batch.swap(m_queue);
      }
      write(batch);
      batch.clear();
    }
  }

  void write(const std::deque<QueuedLine>& batch) {
    for (const QueuedLine& line : batch) {
      spdlog::details::log_msg msg(line.time, spdlog::source_loc{}, "parvex", line.level,
                                   line.text);
      m_sink->log(msg);
    }
    // Each batch reaches the disk before the writer sleeps again.
    m_sink->flush();
  }

  std::shared_ptr<UtcDailyFileSink> m_sink;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<QueuedLine> m_queue;
  bool m_stopping = false;
  std::thread m_thread;  // last: it starts once everything above is built
};

// Everything start_logging() sets up.
struct LoggingState {
  std::shared_mutex mutex;
  bool running = false;
  Filter filter = Filter::parse("");
  DiagnosticBuffer* buffer = nullptr;
  std::unique_ptr<LineWriter> writer;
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

// Starts the writer thread in front of `sink`. Fails only when the thread
// cannot start.
std::expected<void, std::string> start_writer(LoggingState& s,
                                              std::shared_ptr<UtcDailyFileSink> sink) {
  try {
    s.writer = std::make_unique<LineWriter>(std::move(sink));
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string("failed to start the log writer: ") + e.what());
  }
}

// Lets the writer thread finish every queued line, then closes the file.
// Called with the state locked, so no new line can slip in meanwhile.
void stop_writer(LoggingState& s) {
  s.writer.reset();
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
    s.writer->push(QueuedLine{spdlog::log_clock::now(), spdlog_level(level),
                              fmt::format("{:>5} {}: {}", level_name(level), target, message)});
  }
  if (level <= Level::Warn && s.buffer != nullptr) {
    push_entry(*s.buffer, DiagnosticEntry{utc_timestamp(), std::string(level_name(level)),
                                          std::string(message), std::nullopt});
  }
}

}  // namespace parvex_lib::diagnostics
