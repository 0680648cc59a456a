#pragma once

// Runs the real `parvex` executable for integration tests.
//
//   IpcSession ipc({"--data-dir", dir});
//   std::string reply = ipc.request(R"({"id":1,"cmd":"list_undo"})");
//   int code = ipc.finish();          // closes stdin, waits for exit
//
//   auto r = run_parvex({"invoke", "list_undo"}, env);   // stdout, stderr, exit code

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvex_test {

// Environment changes for a child: a value sets the variable, nullopt
// removes it. PARVEX_DATA_DIR and PARVEX_LOG are removed unless given.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// Runs `exe` (default: the built parvex) with `args` to completion,
// feeding `input` on its standard input.
RunResult run_parvex(const std::vector<std::string>& args, const EnvChanges& env = {},
                     const std::string& input = "", const std::string& exe = "");

// A running `parvex ipc` with pipes on its standard streams.
class IpcSession {
 public:
  explicit IpcSession(const std::vector<std::string>& global_args, const EnvChanges& env = {},
                      const std::string& exe = "");
  IpcSession(const IpcSession&) = delete;
  IpcSession& operator=(const IpcSession&) = delete;
  ~IpcSession();

  // Sends one line and returns the next reply line, without its line
  // break; event lines that come first are kept for read_line(). Empty
  // after 30 s without a reply.
  std::string request(const std::string& line);
  // Sends a line without waiting for anything.
  void send(const std::string& line);
  // The next output line (kept event lines first); empty after 30 s
  // without one.
  std::string read_line();
  // Closes standard input and waits for the process; its exit code.
  int finish();
  // Sends a signal, as ParvexProcess::send_signal does.
  void send_signal(int signal_number);
  // Waits up to 30 s for the process to end with its input still open
  // (then kills it); its exit code, or 128 + the signal that ended it.
  int wait_with_input_open();

 private:
  // Process ids and pipe ends as the system names them (descriptors on
  // Linux, handles on Windows); -1 when there is none.
  std::intptr_t m_pid = -1;
  std::intptr_t m_in = -1;
  std::intptr_t m_out = -1;
  std::string m_buffer;
  std::deque<std::string> m_events;
};

// A running parvex with any arguments (such as `serve`), its standard
// output read line by line.
//
//   ParvexProcess serve({"--data-dir", dir, "serve", "--no-open", "--port", "0"});
//   std::string first = serve.read_line();
//   serve.send_signal(SIGTERM);
//   int code = serve.wait();            // then serve.error_output()
class ParvexProcess {
 public:
  explicit ParvexProcess(const std::vector<std::string>& args, const EnvChanges& env = {},
                         const std::string& exe = "");
  ParvexProcess(const ParvexProcess&) = delete;
  ParvexProcess& operator=(const ParvexProcess&) = delete;
  ~ParvexProcess();  // kills the process when it still runs

  // The next line of standard output without its line break; empty after
  // 30 s without one or at the end of the output.
  std::string read_line();
  // Windows: SIGINT and SIGTERM become Ctrl+Break for the process's
  // console group, SIGKILL ends it.
  void send_signal(int signal_number);
  std::intptr_t pid() const { return m_pid; }
  // Whether the process has not ended yet.
  bool running();
  // Waits up to 30 s for the process to end (then kills it); its exit code,
  // or 128 + the signal that ended it.
  int wait();
  // Everything written on standard error; complete after wait().
  const std::string& error_output() const { return m_err_text; }

 private:
  std::intptr_t m_pid = -1;
  std::intptr_t m_out = -1;
  std::intptr_t m_err = -1;
  std::string m_buffer;
  std::string m_err_text;
};

// SIGKILL's number, which Windows's C library does not name.
inline constexpr int kKillSignal = 9;

// Ends a `serve` process: on Linux with SIGTERM, checking that it ends
// cleanly; under Wine, where no stop request reaches another process's
// console group, with a kill (the clean end is tested on Linux).
inline void end_browser_mode(ParvexProcess& serve) {
#ifdef _WIN32
  serve.send_signal(kKillSignal);
  serve.wait();
#else
  serve.send_signal(SIGTERM);
  EXPECT_EQ(serve.wait(), 0) << serve.error_output();
#endif
}

// The path of the built parvex executable.
std::string parvex_exe();

}  // namespace parvex_test
