// Runs the real parvex.exe for integration tests on Windows: CreateProcessW
// with pipes on the standard streams.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "integration/support/parvex_process.hpp"
#include "platform/platform.hpp"
#include "platform/windows/windows_util.hpp"

namespace parvex_test {
namespace {

namespace platform = parvex_lib::platform;
using platform::windows::quoted_argument;
using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(30);

HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}
std::intptr_t as_value(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// Resets the caller's variable to -1, so a second close does nothing and the `m_pid == -1` checks
// recognise a process that has already been waited for.
void close_value(std::intptr_t& value) {
  if (value != -1)
    CloseHandle(as_handle(value));
  value = -1;
}

// Borrows the path conversion for text of every kind, arguments and environment values included,
// because a path's native form is a wide string here.
std::wstring widen(const std::string& text) {
  return platform::path_from_utf8(text).native();
}

// This process's environment with `changes` applied, as a block of
// "NAME=value\0" entries ending in an empty one.
std::wstring child_environment(const EnvChanges& changes) {
  EnvChanges all = changes;
  // try_emplace leaves an entry the caller gave untouched, so these removals apply only when
  // `changes` does not mention the variable.
  all.try_emplace("PARVEX_DATA_DIR", std::nullopt);
  all.try_emplace("PARVEX_LOG", std::nullopt);
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) {
    std::wstring entry = e;
    // Entries such as "=C:=C:\\dir" keep the drives' current folders.
    std::size_t eq = entry.find(L'=', 1);
    // With the search starting at index 1, "=C:=C:\\dir" splits at index 3 into the name "=C:";
    // from index 0 the name would be empty.
    std::string name = platform::path_to_utf8(std::filesystem::path(entry.substr(0, eq)));
    bool changed = false;
    // Windows ignores case in variable names, so a change to "PATH" must also drop an inherited
    // "Path". Set and removed names are both skipped here; the loop below adds back those with a
    // value.
    for (const auto& [key, value] : all)
      changed = changed || _stricmp(key.c_str(), name.c_str()) == 0;
    if (!changed)
      block += entry + L'\0';
  }
  FreeEnvironmentStringsW(env);
  for (const auto& [name, value] : all) {
    if (value)
      block += widen(name) + L"=" + widen(*value) + L'\0';
  }
  return block + L'\0';
}

// The process handle and this side's three pipe ends. Whoever calls spawn() must close all four.
struct Child {
  HANDLE process;
  HANDLE in;
  HANDLE out;
  HANDLE err;
};

// A pipe whose `child_end` is inherited and whose other end is not.
void make_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &inherit, 0))
    std::abort();
  // Both ends were created inheritable. If the child inherited this side's end of its own input,
  // closing ours would never give it end of input.
  SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

Child spawn(const std::string& exe, const std::vector<std::string>& args, const EnvChanges& env) {
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  make_pipe(in_read, in_write, true);
  make_pipe(out_read, out_write, false);
  make_pipe(err_read, err_write, false);
  std::wstring program = widen(exe.empty() ? parvex_exe() : exe);
  // The program's own path goes first because the child takes the first word of the command line
  // as its argv[0].
  std::wstring command = quoted_argument(program);
  for (const std::string& a : args)
    command += L" " + quoted_argument(widen(a));
  std::wstring environment = child_environment(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write to the command line, hence the mutable data(). The new process group
  // takes the child's process id as its id, which is what send_signal() relies on to reach the
  // child.
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, environment.data(),
                      nullptr, &startup, &info))
    std::abort();
  CloseHandle(info.hThread);
  // The child has its own copies now. While this process still held a write end, the output pipes
  // would never report their end and readers would run into the timeout.
  CloseHandle(in_read);
  CloseHandle(out_write);
  CloseHandle(err_write);
  return Child{info.hProcess, in_write, out_read, err_read};
}

// Repeats after partial writes: if 4 of 10 bytes went out, the next call starts at offset 4. A
// failed write drops the rest silently.
void write_all(HANDLE pipe, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(pipe, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                   nullptr))
      return;
    done += written;
  }
}

enum class Got { Data, End, Nothing };

// Reads what `pipe` holds now, without blocking.
Got read_available(HANDLE pipe, std::string& out) {
  DWORD available = 0;
  // Peeking fails once the write end is closed and the pipe is drained, so remaining output is
  // still delivered before End.
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
    return Got::End;
  if (available == 0)
    return Got::Nothing;
  // Asking for no more than the peeked count keeps ReadFile from blocking.
  std::string buffer(available, '\0');
  DWORD got = 0;
  if (!ReadFile(pipe, buffer.data(), available, &got, nullptr) || got == 0)
    return Got::End;
  out.append(buffer.data(), got);
  return Got::Data;
}

void pause_briefly() {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Takes one line out of `buffer` and keeps what follows for the next call: "a\nb" returns "a" and
// leaves "b". Buffered lines are served before the pipe is read, so they survive its end; an
// unfinished last line is not returned.
std::string next_line(std::intptr_t pipe, std::string& buffer) {
  auto deadline = Clock::now() + kTimeout;
  for (;;) {
    std::size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    Got got = read_available(as_handle(pipe), buffer);
    if (got == Got::End || Clock::now() > deadline)
      return {};
    if (got == Got::Nothing)
      pause_briefly();
  }
}

void read_until_end(std::intptr_t pipe, std::string& out, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    Got got = read_available(as_handle(pipe), out);
    if (got == Got::End)
      return;
    if (got == Got::Nothing)
      pause_briefly();
  }
}

int exit_code_of(HANDLE process, DWORD wait_ms) {
  if (WaitForSingleObject(process, wait_ms) != WAIT_OBJECT_0) {
    // 137 is 128 + 9, the code the header promises for a process ended by SIGKILL. Termination is
    // asynchronous, so the second wait is needed before the exit code can be read.
    TerminateProcess(process, 137);
    WaitForSingleObject(process, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

}  // namespace

std::string parvex_exe() {
  return PARVEX_EXE;
}

RunResult run_parvex(const std::vector<std::string>& args, const EnvChanges& env,
                     const std::string& input, const std::string& exe) {
  Child child = spawn(exe, args, env);
  write_all(child.in, input);
  CloseHandle(child.in);
  RunResult result;
  auto deadline = Clock::now() + kTimeout;
  bool out_open = true;
  bool err_open = true;
  // Reads both pipes in turn, since a child blocked on one full pipe would never finish the other.
  // A pipe that has ended is not read again.
  while ((out_open || err_open) && Clock::now() < deadline) {
    Got out = out_open ? read_available(child.out, result.out) : Got::End;
    Got err = err_open ? read_available(child.err, result.err) : Got::End;
    out_open = out != Got::End;
    err_open = err != Got::End;
    if (out == Got::Nothing && err == Got::Nothing)
      pause_briefly();
  }
  result.exit_code = exit_code_of(child.process, 0);
  CloseHandle(child.out);
  CloseHandle(child.err);
  CloseHandle(child.process);
  return result;
}

IpcSession::IpcSession(const std::vector<std::string>& global_args, const EnvChanges& env,
                       const std::string& exe) {
  std::vector<std::string> args = global_args;
  args.push_back("ipc");
  Child child = spawn(exe, args, env);
  // Nothing reads an ipc child's standard error, so this end is closed rather than left to fill
  // up.
  CloseHandle(child.err);
  m_pid = as_value(child.process);
  m_in = as_value(child.in);
  m_out = as_value(child.out);
}

IpcSession::~IpcSession() {
  if (m_pid != -1) {
    TerminateProcess(as_handle(m_pid), 137);
    finish();
  }
}

void IpcSession::send(const std::string& line) {
  write_all(as_handle(m_in), line + "\n");
}

std::string IpcSession::read_line() {
  if (m_events.empty())
    return next_line(m_out, m_buffer);
  std::string line = std::move(m_events.front());
  m_events.pop_front();
  return line;
}

std::string IpcSession::request(const std::string& line) {
  send(line);
  for (;;) {
    // Reads the pipe directly: read_line() would hand back the events queued below and loop on
    // them. The empty string of a timeout is no event, so it ends the loop too.
    std::string answer = next_line(m_out, m_buffer);
    if (!answer.starts_with(R"({"event":)"))
      return answer;
    m_events.push_back(std::move(answer));
  }
}

int IpcSession::finish() {
  if (m_pid == -1)
    return -1;
  // Must come before the wait, because end of input is what tells the child to exit.
  close_value(m_in);
  int code = exit_code_of(as_handle(m_pid), 30000);
  close_value(m_out);
  close_value(m_pid);
  return code;
}

void IpcSession::send_signal(int signal_number) {
  if (m_pid == -1)
    return;
  if (signal_number == kKillSignal) {
    TerminateProcess(as_handle(m_pid), 137);
    return;
  }
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(as_handle(m_pid)));
}

int IpcSession::wait_with_input_open() {
  if (m_pid == -1)
    return -1;
  int code = exit_code_of(as_handle(m_pid), 30000);
  close_value(m_in);
  close_value(m_out);
  close_value(m_pid);
  return code;
}

ParvexProcess::ParvexProcess(const std::vector<std::string>& args, const EnvChanges& env,
                             const std::string& exe) {
  Child child = spawn(exe, args, env);
  // The child sees end of input from the start.
  CloseHandle(child.in);
  m_pid = as_value(child.process);
  m_out = as_value(child.out);
  m_err = as_value(child.err);
}

ParvexProcess::~ParvexProcess() {
  if (m_pid != -1) {
    TerminateProcess(as_handle(m_pid), 137);
    wait();
  }
}

std::string ParvexProcess::read_line() {
  return next_line(m_out, m_buffer);
}

void ParvexProcess::send_signal(int signal_number) {
  if (m_pid == -1)
    return;
  if (signal_number == kKillSignal) {
    TerminateProcess(as_handle(m_pid), 137);
    return;
  }
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(as_handle(m_pid)));
}

bool ParvexProcess::running() {
  return m_pid != -1 && WaitForSingleObject(as_handle(m_pid), 0) == WAIT_TIMEOUT;
}

int ParvexProcess::wait() {
  if (m_pid == -1)
    return -1;
  auto deadline = Clock::now() + kTimeout;
  // Standard error is drained before waiting, as a child stuck on a full pipe could not exit.
  read_until_end(m_err, m_err_text, deadline);
  // Both steps share one 30 s limit: if draining took 12 s, 18 s remain. A negative remainder is
  // raised to 0, since as a DWORD it would become a huge wait.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  int code =
      exit_code_of(as_handle(m_pid), static_cast<DWORD>(std::max<long long>(left.count(), 0)));
  close_value(m_out);
  close_value(m_err);
  close_value(m_pid);
  return code;
}

}  // namespace parvex_test
