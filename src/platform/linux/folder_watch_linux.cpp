// The Linux folder watch: inotify on one folder, and an eventfd that wakes
// the waiting thread when the watch is cancelled.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// How often files that came unseen are looked at again.
constexpr std::chrono::milliseconds kSettlePoll{250};

using SteadyClock = std::chrono::steady_clock;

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
  FolderNames names;
  // Files that came unseen (an overflow lost their events), until they
  // settle or go. Not capped: they are entries of the folder, found by
  // listing it.
  std::vector<UnseenFile> unseen;
  SteadyClock::time_point unseen_looked_at{};
  std::atomic<bool> lose_next{false};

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

  // Forgets `name` as unseen; whether it was.
  bool forget_unseen(const std::string& name) {
    if (unseen.empty())
      return false;
    return std::erase_if(unseen, [&](const UnseenFile& f) { return f.name == name; }) > 0;
  }

  void follow_unseen(const std::string& name) {
    unseen.push_back({name, std::nullopt, SteadyClock::now()});
  }

  // The queue overflowed: what was added meanwhile is found by listing the
  // folder, and files being written may never be reported closed, so all of
  // them settle when they stop changing.
  void recover(FolderChanges& changes) {
    changes.overflowed = true;
    for (const std::string& name : being_written)
      follow_unseen(name);
    being_written.clear();
    for (const std::string& name : names.rescan(dir)) {
      changes.added.push_back(dir / name);
      follow_unseen(name);
    }
  }

  void take_arrival(const inotify_event& event, const std::string& name, FolderChanges& changes) {
    const bool known = !names.add(name);
    if (event.mask & IN_MOVED_TO) {
      if (is_rename_inside(event.cookie))
        return;
      // A file moved in arrives whole; one a listing found is not new.
      if (!known)
        changes.added.push_back(dir / name);
      if (!known || forget_unseen(name))
        changes.settled.push_back(dir / name);
    } else if (!known) {
      changes.added.push_back(dir / name);
      follow_write(name);
    }
  }

  void take_event(const inotify_event& event, FolderChanges& changes) {
    if (event.mask & IN_Q_OVERFLOW) {
      recover(changes);
      return;
    }
    if (event.len == 0)
      return;  // about the folder itself
    const std::string name = event.name;
    if (event.mask & (IN_MOVED_TO | IN_CREATE)) {
      take_arrival(event, name, changes);
    } else if (event.mask & IN_CLOSE_WRITE) {
      if (being_written.erase(name) > 0 || forget_unseen(name))
        changes.settled.push_back(dir / name);
    } else if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
      if (event.mask & IN_MOVED_FROM)
        remember_moved_from(event.cookie);
      names.remove(name);
      being_written.erase(name);
      forget_unseen(name);
    }
  }

  // Moves the unseen files that have stopped changing to `settled`, and
  // forgets those that have gone; at most once each kSettlePoll.
  void collect_unseen(std::vector<fs::path>& settled) {
    const auto now = SteadyClock::now();
    if (unseen.empty() || now - unseen_looked_at < kSettlePoll)
      return;
    unseen_looked_at = now;
    std::erase_if(unseen, [&](UnseenFile& file) {
      if (!entry_exists(dir / file.name))
        return true;
      if (!unchanged_long_enough(dir, file, now))
        return false;
      settled.push_back(dir / file.name);
      return true;
    });
  }

  // How long the next wait may last: unseen files are looked at again soon.
  int wait_ms(std::optional<std::chrono::milliseconds> timeout) const {
    if (!unseen.empty())
      timeout = std::min(timeout.value_or(kSettlePoll), kSettlePoll);
    return timeout ? static_cast<int>(std::max<std::int64_t>(timeout->count(), 0)) : -1;
  }

  // Reads what inotify has queued and appends the added entries.
  void read_events(FolderChanges& changes) {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    ssize_t got = ::read(notify_fd, buffer.data(), buffer.size());
    if (got <= 0)
      return;  // EAGAIN or EINTR: poll again
    if (lose_next.exchange(false)) {
      recover(changes);
      return;
    }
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
  impl->names.reset(dir);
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
  int ready = ::poll(fds.data(), fds.size(), m_impl->wait_ms(timeout));
  if (ready > 0 && fds[0].revents != 0)
    return std::nullopt;
  if (ready > 0 && (fds[1].revents & POLLIN)) {
    m_impl->read_events(changes);
  } else if (ready > 0 && fds[1].revents != 0) {
    // A broken notification queue would wake us for ever: stop watching
    // and wait for the cancellation alone.
    ::close(m_impl->notify_fd);
    m_impl->notify_fd = -1;
  }
  m_impl->collect_unseen(changes.settled);
  return changes;
}

void FolderWatch::cancel() {
  std::uint64_t one = 1;
  // The counter stays readable, so every later wait ends at once too.
  [[maybe_unused]] ssize_t written = ::write(m_impl->cancel_fd, &one, sizeof one);
}

void FolderWatch::lose_changes_for_test() {
  m_impl->lose_next = true;
}

}  // namespace parvex_lib::platform
