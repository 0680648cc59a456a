// Stop signals on Linux: SIGINT and SIGTERM turned into a wake-up of the
// thread that stops the server.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/platform.hpp"

namespace parvex_lib::platform {
namespace {

constexpr char kSignalByte = 's';
constexpr char kWakeByte = 'w';
constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// The pipe the signal handler writes to; -1 while no StopSignals exists.
std::atomic<int> g_signal_pipe{-1};

// Runs on whichever thread the kernel picked: only async-signal-safe calls.
void on_stop_signal(int) {
  int saved = errno;
  int fd = g_signal_pipe.load();
  if (fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, &kSignalByte, 1);
  }
  errno = saved;
}

void set_handlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kStopSignals)
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

// The pipe that wakes wait(): the handler and wake() write its far end.
struct StopSignals::State {
  int read_fd;
  int write_fd;
};

StopSignals::StopSignals(std::unique_ptr<State> state) : m_state(std::move(state)) {}

IoResult<std::unique_ptr<StopSignals>> StopSignals::install() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(io_error_from_errno(errno));
  int expected = -1;
  if (!g_signal_pipe.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(io_error_from_errno(EBUSY));
  }
  set_handlers(on_stop_signal);
  return std::unique_ptr<StopSignals>(new StopSignals(std::make_unique<State>(fds[0], fds[1])));
}

StopSignals::~StopSignals() {
  set_handlers(SIG_DFL);
  g_signal_pipe.store(-1);
  ::close(m_state->read_fd);
  ::close(m_state->write_fd);
}

StopCause StopSignals::wait() {
  char byte = 0;
  for (;;) {
    // Waiting in poll() rather than read() lets ThreadSanitizer run the
    // handler of a signal that arrives meanwhile on this thread.
    pollfd readable{m_state->read_fd, POLLIN, 0};
    if (::poll(&readable, 1, -1) < 0 && errno == EINTR)
      continue;
    ssize_t n = ::read(m_state->read_fd, &byte, 1);
    if (n == 1)
      return byte == kSignalByte ? StopCause::Signal : StopCause::Woken;
    if (n < 0 && errno == EINTR)
      continue;
    // The pipe cannot fail while both ends are open; treat it as a stop.
    return StopCause::Signal;
  }
}

void StopSignals::wake() {
  [[maybe_unused]] ssize_t n = ::write(m_state->write_fd, &kWakeByte, 1);
}

void StopSignals::keep_from_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kStopSignals)
    sigaddset(&set, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace parvex_lib::platform
