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

constexpr int kTimeoutMs = 30000;

std::vector<std::string> child_environment(const EnvChanges& changes) {
  EnvChanges all = changes;
  all.try_emplace("PARVEX_DATA_DIR", std::nullopt);
  all.try_emplace("PARVEX_LOG", std::nullopt);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (all.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : all) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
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
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    std::abort();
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
  return Child{pid, in[1], out[0], err[0]};
}

std::vector<std::string> command_line(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv{exe.empty() ? parvex_exe() : exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int wait_exit(int pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string parvex_exe() { return PARVEX_EXE; }

RunResult run_parvex(const std::vector<std::string>& args, const EnvChanges& env,
                     const std::string& input, const std::string& exe) {
  ::signal(SIGPIPE, SIG_IGN);
  Child child = spawn(command_line(exe, args), env);
  write_all(child.in, input);
  ::close(child.in);
  RunResult result;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0 && ::poll(fds, 2, kTimeoutMs) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  if (open_count > 0) ::kill(child.pid, SIGKILL);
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

void IpcSession::send(const std::string& line) { write_all(m_in, line + "\n"); }

std::string IpcSession::read_line() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (true) {
    std::size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{m_out, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[4096];
    ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n <= 0) return {};
    m_buffer.append(buf, static_cast<std::size_t>(n));
  }
}

std::string IpcSession::request(const std::string& line) {
  send(line);
  return read_line();
}

int IpcSession::finish() {
  if (m_pid <= 0) return -1;
  if (m_in >= 0) ::close(m_in);
  m_in = -1;
  int code = wait_exit(m_pid);
  ::close(m_out);
  m_pid = -1;
  return code;
}

}  // namespace parvex_test
