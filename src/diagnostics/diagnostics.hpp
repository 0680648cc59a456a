#pragma once

// Logging and the diagnostics report.
//
// start_logging() opens the day's log file "parvex.log.YYYY-MM-DD" (UTC) in
// the log folder and puts a bounded, non-blocking queue of 128,000 lines and
// one writer thread in front of it. The filter comes from the environment
// variable PARVEX_LOG in the directive syntax ("info", "parvex_lib=debug",
// comma-separated; a target also covers its "::" children; bad directives
// are skipped; default "error"). Keep the returned guard alive: dropping it
// writes out what is queued and stops the writer.
//
//   auto guard = diagnostics::start_logging(dir, buffer);
//   diagnostics::log(Level::Info, "parvex_lib", "Parvex started");
//
// Every event of level warning or above is also kept in the
// DiagnosticBuffer (the newest 200), which export_diagnostics() renders.

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"

namespace parvex_lib::diagnostics {

// Ordered from most to least severe, so that `a <= b` means "a is at least
// as severe as b".
enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct DiagnosticEntry {
  std::string timestamp;  // "YYYY-MM-DD HH:MM:SS", UTC
  std::string level;      // "WARN", "ERROR", ...
  std::string message;
  std::optional<json::Value> details;
};

struct DiagnosticList {
  std::deque<DiagnosticEntry> entries;
  std::size_t capacity = 200;
};

using DiagnosticBuffer = Guarded<DiagnosticList>;

// Appends an entry, dropping the oldest when the list is at capacity.
void push_entry(DiagnosticBuffer& buffer, DiagnosticEntry entry);

// The report: per entry "[{timestamp}] [{level}] {message}\n", followed by
// "  {details as compact JSON}\n" when the entry has details. An empty
// buffer gives the empty text.
std::string export_diagnostics(DiagnosticBuffer& buffer);

// A parsed log filter: a default level and per-target levels. A target
// matches itself and its "::" children; the longest matching target wins.
class Filter {
 public:
  // Parses comma-separated directives ("info", "parvex_lib=debug",
  // "off"); directives that do not parse are skipped. No valid directive
  // gives the filter "error".
  static Filter parse(std::string_view text);

  // Whether an event of `level` from `target` passes.
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;          // empty: applies to every target
    std::optional<Level> level;  // nullopt: "off"
  };
  std::vector<Directive> m_directives;
};

// Keeps the log writer alive; dropping it flushes the queue and stops the
// writer thread. Movable, not copyable.
class LogGuard {
 public:
  LogGuard();
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();

 private:
  friend std::expected<LogGuard, std::string> start_logging(const std::filesystem::path&,
                                                            DiagnosticBuffer&);
  bool m_active = false;
};

// Starts the daily file in `log_dir` (which must exist), the writer thread
// and the filter read from PARVEX_LOG, installs them as the process-wide
// destination and logs "Tracing initialized, log dir: {}". Fails with a
// text when the day's file cannot be opened or logging is already running.
std::expected<LogGuard, std::string> start_logging(const std::filesystem::path& log_dir,
                                                   DiagnosticBuffer& buffer);

// Logs one event: to the file when the filter admits it, and, at warning or
// error level, to the buffer given to start_logging whatever the filter says.
// Thread-safe. Before start_logging, and after the guard is gone, events go
// nowhere (the buffer is released with the guard, so it may then be
// destroyed).
void log(Level level, std::string_view target, std::string_view message);

}  // namespace parvex_lib::diagnostics
