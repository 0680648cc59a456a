#pragma once

// Runs the real `parvex` executable for integration tests.
//
//   IpcSession ipc({"--data-dir", dir});
//   std::string reply = ipc.request(R"({"id":1,"cmd":"list_undo"})");
//   int code = ipc.finish();          // closes stdin, waits for exit
//
//   auto r = run_parvex({"invoke", "list_undo"}, env);   // stdout, stderr, exit code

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

  // Sends one line and returns the next line of output (a reply or an
  // event), without its line break. Fails the test after 30 s.
  std::string request(const std::string& line);
  // Sends a line without waiting for anything.
  void send(const std::string& line);
  // The next output line; empty after 30 s without one.
  std::string read_line();
  // Closes standard input and waits for the process; its exit code.
  int finish();

 private:
  int m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

// The path of the built parvex executable.
std::string parvex_exe();

}  // namespace parvex_test
