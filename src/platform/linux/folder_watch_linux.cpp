// The Linux folder watch: inotify on one folder, and an eventfd that wakes
// the waiting thread when the watch is cancelled.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "platform/platform.hpp"

namespace parvex_lib::platform {

namespace {

// How many unmatched IN_MOVED_FROM cookies are remembered. A move out of the
// folder never gets its IN_MOVED_TO here, so the list must not grow forever;
// the two halves of a rename inside the folder arrive next to each other.
constexpr std::size_t kRememberedMoves = 256;

// How many added files still being written are followed. A file whose
// writer never closes it would otherwise be kept for ever.
constexpr std::size_t kFollowedWrites = 4096;

void close_if_open(int fd) {
  if (fd >= 0)
    ::close(fd);
}

}  // namespace

struct FolderWatch::Impl {
  fs::path dir;
  int notify_fd = -1;  // -1 when the folder could not be watched
  int cancel_fd = -1;
  std::deque<std::uint32_t> moved_from_cookies;

  ~Impl() {
    close_if_open(notify_fd);
    close_if_open(cancel_fd);
  }

  // Whether a rename inside the folder produced this IN_MOVED_TO; the
  // matching IN_MOVED_FROM is forgotten then.
  bool is_rename_inside(std::uint32_t cookie) {
    auto found = std::find(moved_from_cookies.begin(), moved_from_cookies.end(), cookie);
    if (found == moved_from_cookies.end())
      return false;
    moved_from_cookies.erase(found);
    return true;
  }

  void remember_moved_from(std::uint32_t cookie) {
    moved_from_cookies.push_back(cookie);
    if (moved_from_cookies.size() > kRememberedMoves)
      moved_from_cookies.pop_front();
  }

  // Files created here and not yet closed after writing, by name.
  std::set<std::string> being_written;

  void follow_write(const std::string& name) {
    if (being_written.size() < kFollowedWrites)
      being_written.insert(name);
  }

  void take_event(const inotify_event& event, FolderChanges& changes) {
    if (event.len == 0)
      return;  // about the folder itself
    const std::string name = event.name;
    if (event.mask & IN_MOVED_FROM) {
      remember_moved_from(event.cookie);
      being_written.erase(name);
    } else if (event.mask & IN_MOVED_TO) {
      if (is_rename_inside(event.cookie))
        return;
      // A file moved in arrives whole.
      changes.added.push_back(dir / name);
      changes.settled.push_back(dir / name);
    } else if (event.mask & IN_CREATE) {
      changes.added.push_back(dir / name);
      follow_write(name);
    } else if (event.mask & IN_CLOSE_WRITE) {
      if (being_written.erase(name) > 0)
        changes.settled.push_back(dir / name);
    } else if (event.mask & IN_DELETE) {
      being_written.erase(name);
    }
  }

  // Reads what inotify has queued and appends the added entries.
  void read_events(FolderChanges& changes) {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    ssize_t got = ::read(notify_fd, buffer.data(), buffer.size());
    if (got <= 0)
      return;  // EAGAIN or EINTR: poll again
    // Each record is the fixed part followed by its NUL-padded name, and the
    // kernel pads records so that the next one is aligned again.
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      take_event(*event, changes);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
};

IoResult<std::unique_ptr<FolderWatch>> FolderWatch::open(const fs::path& dir) {
  auto impl = std::make_unique<Impl>();
  impl->dir = dir;
  impl->cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->cancel_fd < 0)
    return std::unexpected(io_error_from_errno(errno));
  impl->notify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Only the folder's own entries count: inotify never reports inside
  // subfolders, and IN_ONLYDIR refuses a path that is not a folder.
  constexpr std::uint32_t kMask =
      IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE | IN_ONLYDIR;
  if (impl->notify_fd >= 0 && ::inotify_add_watch(impl->notify_fd, dir.c_str(), kMask) < 0) {
    ::close(impl->notify_fd);
    impl->notify_fd = -1;
  }
  return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(impl)));
}

FolderWatch::FolderWatch(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

FolderWatch::~FolderWatch() = default;

std::optional<FolderChanges> FolderWatch::wait_for_changes(
    std::optional<std::chrono::milliseconds> timeout) {
  FolderChanges changes;
  std::array<pollfd, 2> fds{{{m_impl->cancel_fd, POLLIN, 0}, {m_impl->notify_fd, POLLIN, 0}}};
  // poll skips a negative descriptor, so an unwatched folder only waits
  // for the cancellation.
  int wait_ms = timeout ? static_cast<int>(std::max<std::int64_t>(timeout->count(), 0)) : -1;
  if (::poll(fds.data(), fds.size(), wait_ms) <= 0)
    return changes;  // the time is up, or EINTR
  if (fds[0].revents != 0)
    return std::nullopt;
  if (fds[1].revents & POLLIN) {
    m_impl->read_events(changes);
  } else if (fds[1].revents != 0) {
    // A broken notification queue would wake us for ever: stop watching
    // and wait for the cancellation alone.
    ::close(m_impl->notify_fd);
    m_impl->notify_fd = -1;
  }
  return changes;
}

void FolderWatch::cancel() {
  std::uint64_t one = 1;
  // The counter stays readable, so every later wait ends at once too.
  [[maybe_unused]] ssize_t written = ::write(m_impl->cancel_fd, &one, sizeof one);
}

}  // namespace parvex_lib::platform
