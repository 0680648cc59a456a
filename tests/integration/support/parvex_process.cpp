/*
 * Runs the executable under test as a child process with its standard streams on pipes. spawn()
 * does the forking for three kinds of use: run_parvex() feeds input and collects everything until
 * the end, IpcSession exchanges lines with a child whose input stays open, and ParvexProcess reads
 * lines from one that gets no input. Lines are cut from a buffer that each object keeps between
 * reads. In both classes a positive m_pid means a child not yet collected; collecting it sets -1,
 * which turns later signals and waits into no-ops.
 */
#include "integration/support/parvex_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace parvex_test {
namespace {

// A limit for one line or one timed wait. In run_parvex() it starts again with each poll, so there
// it bounds silence, not the whole run.
constexpr int kTimeoutMs = 30000;

std::vector<std::string> child_environment(const EnvChanges& changes) {
  EnvChanges all = changes;
  // An empty optional means "remove". try_emplace leaves a caller's own entry alone, so
  // PARVEX_LOG=info passed in survives, while a value from the developer's shell does not reach
  // the child.
  all.try_emplace("PARVEX_DATA_DIR", std::nullopt);
  all.try_emplace("PARVEX_LOG", std::nullopt);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Changed names are dropped here and added below if they have a value, so none appears twice.
    if (all.count(name) == 0)
      env.push_back(entry);
  }
  for (const auto& [name, value] : all) {
    if (value)
      env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers refer into `items`, which must stay alive and unchanged until execve() has used
// them; execve() needs the closing null.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Child {
  int pid;
  int in;
  int out;
  int err;
};

Child spawn(std::vector<std::string> argv, const EnvChanges& env_changes) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of other children, which could otherwise hold a pipe open
  // and delay its end of file. The dup2() copies on 0, 1 and 2 lack the flag and survive execve().
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    std::abort();
  // Built before fork(): tests run threads, and a child forked from a threaded process may only
  // make async-signal-safe calls before execve(), so no allocation.
  std::vector<std::string> env = child_environment(env_changes);
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  int pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(c_argv[0], c_argv.data(), c_env.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed in the parent by now; a write end kept here would stop reads from
  // ever seeing the end of output.
  return Child{pid, in[1], out[0], err[0]};
}

std::vector<std::string> command_line(const std::string& exe,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> argv{exe.empty() ? parvex_exe() : exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  // write() may take only part of the text. An error just ends the loop; with SIGPIPE ignored, a
  // child that has gone shows up as one.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

int wait_exit(int pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // As in a shell: a child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for `pid` until `deadline`, then kills it; its exit code, or 128 +
// the signal that ended it.
int wait_exit_until(int pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The next line from `fd` (without its line break), keeping what follows
// it in `buffer`; empty after 30 s without a line or at the end.
std::string next_line(int fd, std::string& buffer) {
  // Set once per call, so a line that trickles in does not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (true) {
    // Look in the buffer before polling, as one read can bring several lines: "a\nb\nc" returns
    // "a" and leaves "b\nc" for later calls.
    std::size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
      return {};
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
      return {};
    buffer.append(buf, static_cast<std::size_t>(n));
  }
}

// Appends what `fd` delivers until its end or the deadline.
void read_until_end(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
      return;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
      return;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string parvex_exe() {
  return PARVEX_EXE;
}

RunResult run_parvex(const std::vector<std::string>& args, const EnvChanges& env,
                     const std::string& input, const std::string& exe) {
  ::signal(SIGPIPE, SIG_IGN);
  Child child = spawn(command_line(exe, args), env);
  write_all(child.in, input);
  ::close(child.in);
  RunResult result;
  // Both pipes are watched together, since a child blocked on a full one would never finish the
  // other.
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0 && ::poll(fds, 2, kTimeoutMs) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll() skips negative descriptors, so the finished pipe stays in the array without
        // waking the loop.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  // Still open means the poll timed out or failed; the kill keeps wait_exit() from blocking.
  if (open_count > 0)
    ::kill(child.pid, SIGKILL);
  result.exit_code = wait_exit(child.pid);
  return result;
}

IpcSession::IpcSession(const std::vector<std::string>& global_args, const EnvChanges& env,
                       const std::string& exe) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args = global_args;
  args.push_back("ipc");
  Child child = spawn(command_line(exe, args), env);
  ::close(child.err);
  m_pid = child.pid;
  m_in = child.in;
  m_out = child.out;
}

IpcSession::~IpcSession() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    finish();
  }
}

void IpcSession::send(const std::string& line) {
  write_all(m_in, line + "\n");
}

std::string IpcSession::read_line() {
  // Events set aside by request() arrived before anything still in the buffer, so they go first.
  if (m_events.empty())
    return next_line(m_out, m_buffer);
  std::string line = std::move(m_events.front());
  m_events.pop_front();
  return line;
}

std::string IpcSession::request(const std::string& line) {
  send(line);
  // The first line that is not an event counts as the answer, so replies to earlier send() calls
  // must be read beforehand. An empty line from a timeout or the end also leaves the loop.
  for (;;) {
    std::string answer = next_line(m_out, m_buffer);
    if (!answer.starts_with(R"({"event":)"))
      return answer;
    m_events.push_back(std::move(answer));
  }
}

int IpcSession::finish() {
  if (m_pid <= 0)
    return -1;
  // Closing the input gives the child its end of file. The wait after it has no time limit, which
  // is why the destructor kills first.
  if (m_in >= 0)
    ::close(m_in);
  m_in = -1;
  int code = wait_exit(m_pid);
  ::close(m_out);
  m_pid = -1;
  return code;
}

void IpcSession::send_signal(int signal_number) {
  if (m_pid > 0)
    ::kill(m_pid, signal_number);
}

int IpcSession::wait_with_input_open() {
  if (m_pid <= 0)
    return -1;
  // The input stays open meanwhile, so the child must end for another reason, such as a signal.
  int code = wait_exit_until(
      m_pid, std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs));
  ::close(m_in);
  ::close(m_out);
  m_in = m_out = m_pid = -1;
  return code;
}

ParvexProcess::ParvexProcess(const std::vector<std::string>& args, const EnvChanges& env,
                             const std::string& exe) {
  ::signal(SIGPIPE, SIG_IGN);
  Child child = spawn(command_line(exe, args), env);
  ::close(child.in);
  m_pid = child.pid;
  m_out = child.out;
  m_err = child.err;
}

ParvexProcess::~ParvexProcess() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    wait();
  }
}

std::string ParvexProcess::read_line() {
  return next_line(m_out, m_buffer);
}

void ParvexProcess::send_signal(int signal_number) {
  if (m_pid > 0)
    ::kill(m_pid, signal_number);
}

bool ParvexProcess::running() {
  if (m_pid <= 0)
    return false;
  // WNOWAIT leaves an ended child to wait(), which collects its status.
  siginfo_t info{};
  // With WNOHANG a child that is still running leaves si_pid at 0, hence the zeroed `info`.
  return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

int ParvexProcess::wait() {
  if (m_pid <= 0)
    return -1;
  // One deadline covers both steps: if reading takes 29 s, 1 s is left for the exit before the
  // kill. Draining the error pipe first also keeps the child from blocking on it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  // The standard error closes when the process ends (or hands it on).
  read_until_end(m_err, m_err_text, deadline);
  int code = wait_exit_until(m_pid, deadline);
  ::close(m_out);
  ::close(m_err);
  m_pid = -1;
  return code;
}

}  // namespace parvex_test
