// One copy per data folder on Linux: an exclusive lock on the folder's
// lock file, and an abstract local socket on which the first copy hears
// the later ones.

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/platform.hpp"

namespace parvex_lib::platform {
namespace {

// An abstract socket name unique to this user and data folder.
std::string socket_name_for(const fs::path& data_dir) {
  std::string text = data_dir.string();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string name = "com.kelm.parvex/" + std::to_string(getuid()) + "/";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < 16; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name;
}

socklen_t fill_address(sockaddr_un& addr, const std::string& name) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A leading NUL puts the name in the abstract namespace: no file to leave behind.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

int listen_on(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  sockaddr_un addr;
  socklen_t len = fill_address(addr, name);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects to the first copy's socket and sends `message`.
IoResult<void> send_to(const std::string& socket_name, std::string_view message) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(io_error_from_errno(errno));
  sockaddr_un addr;
  socklen_t len = fill_address(addr, socket_name);
  int code = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ? errno
             : peer_is_same_user(fd)                                   ? 0
                                                                       : EACCES;
  if (code != 0) {
    close(fd);
    return std::unexpected(io_error_from_errno(code));
  }
  ssize_t n = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  code = errno;
  close(fd);
  if (n < 0)
    return std::unexpected(io_error_from_errno(code));
  return {};
}

}  // namespace

// The claim's lock, the first copy's listening socket, and the listener
// thread with the pipe that ends it.
struct SingleInstance::State {
  int lock_fd = -1;
  int listen_fd = -1;
  std::string socket_name;
  std::thread listener;
  int stop_pipe[2] = {-1, -1};

  ~State() {
    if (listen_fd >= 0)
      close(listen_fd);
    if (lock_fd >= 0)
      close(lock_fd);
  }

  // One waiting message ("show"); nothing when the peer is another user or
  // sent nothing.
  std::optional<std::string> accept_message() const {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return std::nullopt;
    std::optional<std::string> message;
    if (peer_is_same_user(fd)) {
      timeval timeout{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      std::array<char, 64> buffer{};
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n > 0)
        message = std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    close(fd);
    return message;
  }

  // The listener thread: waits for a connection or the stop pipe.
  void serve(const std::function<void(std::string)>& on_message) const {
    for (;;) {
      pollfd waits[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (waits[1].revents != 0)
        return;
      if (auto message = accept_message())
        on_message(std::move(*message));
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : m_state(std::move(state)) {}

IoResult<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& data_dir) {
  if (auto made = platform::create_directories(data_dir); !made)
    return std::unexpected(made.error());
  auto state = std::make_unique<State>();
  fs::path lock_path = data_dir / "parvex.lock";
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0)
    return std::unexpected(io_error_from_errno(errno));
  state->socket_name = socket_name_for(data_dir);
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    close(lock_fd);
    if (code != EWOULDBLOCK)
      return std::unexpected(io_error_from_errno(code));
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
  }
  state->lock_fd = lock_fd;
  // Without the socket the copy still runs alone (the lock holds); a second
  // copy then only cannot bring it forward.
  state->listen_fd = listen_on(state->socket_name);
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

SingleInstance::~SingleInstance() {
  stop_listening();
}

bool SingleInstance::is_first() const {
  return m_state->lock_fd >= 0;
}

void SingleInstance::listen(std::function<void(std::string)> on_message) {
  if (m_state->listen_fd < 0 || m_state->listener.joinable())
    return;
  if (pipe2(m_state->stop_pipe, O_CLOEXEC) != 0)
    return;
  m_state->listener = std::thread(
      [state = m_state.get(), on_message = std::move(on_message)] { state->serve(on_message); });
}

void SingleInstance::stop_listening() {
  if (!m_state->listener.joinable())
    return;
  close(m_state->stop_pipe[1]);
  m_state->listener.join();
  close(m_state->stop_pipe[0]);
  m_state->stop_pipe[0] = m_state->stop_pipe[1] = -1;
}

IoResult<void> SingleInstance::notify_first(std::string_view message) {
  return send_to(m_state->socket_name, message);
}

IoResult<void> SingleInstance::notify(const fs::path& data_dir, std::string_view message) {
  return send_to(socket_name_for(data_dir), message);
}

}  // namespace parvex_lib::platform
