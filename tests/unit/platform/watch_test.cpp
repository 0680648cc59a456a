// The folder watch on a real folder: what it announces (entries created in
// the folder or moved in from elsewhere), what it keeps quiet about, and
// how it ends.
//
// Each test ends its changes with a marker file and waits for the marker:
// the system reports changes in order, so anything that should not have
// been announced would have come before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace platform = parvex_lib::platform;
namespace fs = std::filesystem;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

// Waits on a watch in a thread of its own and keeps what it announces. The
// watch is cancelled and the thread joined when the log goes away.
class AddedLog {
 public:
  explicit AddedLog(platform::FolderWatch& watch)
      : m_watch(watch), m_thread([this] {
          while (auto added = m_watch.wait_for_added()) {
            std::lock_guard lock(m_mutex);
            m_added.insert(m_added.end(), added->begin(), added->end());
            m_changed.notify_all();
          }
          std::lock_guard lock(m_mutex);
          m_ended = true;
          m_changed.notify_all();
        }) {}
  AddedLog(const AddedLog&) = delete;
  AddedLog& operator=(const AddedLog&) = delete;
  ~AddedLog() {
    m_watch.cancel();
    m_thread.join();
  }

  // Everything announced once `path` is among it; nullopt when `path` was
  // not announced in time.
  std::optional<std::vector<fs::path>> until(const fs::path& path) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, kDeadline, [&] {
          return std::find(m_added.begin(), m_added.end(), path) != m_added.end();
        }))
      return std::nullopt;
    return m_added;
  }

  // Whether anything at all is announced within `wait`.
  bool announces_within(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [&] { return !m_added.empty(); });
  }

  // Whether the waiting thread saw the end of the watch in time.
  bool ended() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kDeadline, [&] { return m_ended; });
  }

 private:
  platform::FolderWatch& m_watch;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<fs::path> m_added;
  bool m_ended = false;
  std::thread m_thread;
};

std::unique_ptr<platform::FolderWatch> open_watch(const fs::path& dir) {
  auto watch = platform::FolderWatch::open(dir);
  if (!watch) {
    ADD_FAILURE() << watch.error().display();
    return nullptr;
  }
  return std::move(*watch);
}

TEST(PlatformFolderWatch, AnnouncesEntriesCreatedInTheFolderInOrder) {
  TempDir dir;
  auto watch = open_watch(dir.path());
  ASSERT_TRUE(watch);
  AddedLog log(*watch);

  write_text(dir / "first.txt", "1");
  fs::create_directory(dir / "second");
  write_text(dir / "第三.txt", "3");

  EXPECT_EQ(log.until(dir / "第三.txt"),
            (std::vector<fs::path>{dir / "first.txt", dir / "second", dir / "第三.txt"}));
}

TEST(PlatformFolderWatch, AnnouncesAFileMovedInFromAnotherFolder) {
  TempDir dir;
  write_text(dir / "elsewhere/photo.jpg", "jpeg");
  fs::create_directory(dir / "watched");
  auto watch = open_watch(dir / "watched");
  ASSERT_TRUE(watch);
  AddedLog log(*watch);

  fs::rename(dir / "elsewhere/photo.jpg", dir / "watched/photo.jpg");
  write_text(dir / "watched/marker", "");

  EXPECT_EQ(log.until(dir / "watched/marker"),
            (std::vector<fs::path>{dir / "watched/photo.jpg", dir / "watched/marker"}));
}

TEST(PlatformFolderWatch, KeepsQuietAboutSubfoldersRenamesChangesAndRemovals) {
  TempDir dir;
  write_text(dir / "sub/old.txt", "old");
  write_text(dir / "renamed-from.txt", "r");
  write_text(dir / "changed.txt", "c");
  write_text(dir / "removed.txt", "x");
  auto watch = open_watch(dir.path());
  ASSERT_TRUE(watch);
  AddedLog log(*watch);

  write_text(dir / "sub/new.txt", "inside a subfolder");
  fs::create_directory(dir / "sub/deeper");
  fs::rename(dir / "renamed-from.txt", dir / "renamed-to.txt");
  write_text(dir / "changed.txt", "changed");
  fs::remove(dir / "removed.txt");
  write_text(dir / "marker", "");

  EXPECT_EQ(log.until(dir / "marker"), std::vector<fs::path>{dir / "marker"});
}

// A folder that cannot be watched gives a watch all the same; it announces
// nothing, and cancelling it still ends the wait.
TEST(PlatformFolderWatch, AFolderThatCannotBeWatchedAnnouncesNothingButCanBeCancelled) {
  struct Case {
    const char* label;
    bool is_file;
  };
  for (const Case& c : {Case{"missing folder", false}, Case{"a file, not a folder", true}}) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path path = dir / "watched";
    if (c.is_file)
      write_text(path, "not a folder");
    auto watch = open_watch(path);
    ASSERT_TRUE(watch);
    AddedLog log(*watch);

    if (!c.is_file) {
      // The folder appears only after the watch was opened.
      fs::create_directory(path);
      write_text(path / "late.txt", "late");
    }
    write_text(dir / "beside.txt", "beside");
    EXPECT_FALSE(log.announces_within(std::chrono::milliseconds(300)));

    watch->cancel();
    EXPECT_TRUE(log.ended());
  }
}

TEST(PlatformFolderWatch, CancelEndsAWaitAndEveryLaterWait) {
  TempDir dir;
  auto watch = open_watch(dir.path());
  ASSERT_TRUE(watch);
  {
    AddedLog log(*watch);
    watch->cancel();
    EXPECT_TRUE(log.ended());
  }
  // Cancelled before anything was added: the entries are not announced.
  write_text(dir / "after.txt", "after");
  EXPECT_EQ(watch->wait_for_added(), std::nullopt);
  watch->cancel();
  EXPECT_EQ(watch->wait_for_added(), std::nullopt);
}

}  // namespace

namespace {

// What wait_for_changes() reported, gathered on the calling thread.
struct Seen {
  std::vector<fs::path> added;
  std::vector<fs::path> settled;

  bool has_settled(const fs::path& path) const {
    return std::ranges::find(settled, path) != settled.end();
  }
};

// Waits on `watch` until `done` holds of what was seen, or the deadline.
template <class Done>
Seen gather_changes(platform::FolderWatch& watch, Seen seen, Done done,
                    std::chrono::steady_clock::duration deadline = kDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done(seen) && std::chrono::steady_clock::now() < until) {
    auto changes = watch.wait_for_changes(std::chrono::milliseconds(100));
    if (!changes)
      break;
    seen.added.insert(seen.added.end(), changes->added.begin(), changes->added.end());
    seen.settled.insert(seen.settled.end(), changes->settled.begin(), changes->settled.end());
  }
  return seen;
}

}  // namespace

// A file still held open by its writer is added but not settled; it settles
// once, after the writer is done. A file moved in settles; changes to a file
// that was there before and renames inside the folder never do.
TEST(PlatformFolderWatch, AFileSettlesOnceWhenItsWriterIsDone) {
  TempDir dir;
  fs::create_directories(dir / "in");
  write_text(dir / "in" / "old.txt", "x");
  write_text(dir / "in" / "before.txt", "x");
  write_text(dir / "elsewhere" / "whole.txt", "x");
  auto watch = platform::FolderWatch::open(dir / "in");
  ASSERT_TRUE(watch.has_value());
  const fs::path slow = dir / "in" / "slow.bin";
  std::FILE* out = std::fopen(slow.string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  Seen seen = gather_changes(**watch, {}, [&](const Seen& s) {
    return std::ranges::find(s.added, slow) != s.added.end();
  });
  // Writes spread over longer than the settling interval, the file open.
  const auto writing_until = std::chrono::steady_clock::now() + 2 * platform::kSettleInterval;
  while (std::chrono::steady_clock::now() < writing_until) {
    std::fputs("more ", out);
    std::fflush(out);
    seen = gather_changes(
        **watch, seen, [](const Seen&) { return false; }, std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(seen.settled.empty());
  std::fclose(out);

  write_text(dir / "in" / "old.txt", "changed");
  fs::rename(dir / "in" / "before.txt", dir / "in" / "after.txt");
  fs::rename(dir / "elsewhere" / "whole.txt", dir / "in" / "whole.txt");
  write_text(dir / "in" / "marker.txt", "x");
  seen = gather_changes(**watch, seen, [&](const Seen& s) {
    return s.has_settled(dir / "in" / "marker.txt") && s.has_settled(slow) &&
           s.has_settled(dir / "in" / "whole.txt");
  });
  std::vector<fs::path> settled = seen.settled;
  std::ranges::sort(settled);
  EXPECT_EQ(settled,
            (std::vector<fs::path>{dir / "in" / "marker.txt", slow, dir / "in" / "whole.txt"}));
}

namespace {

// How the system is made to lose changes: by the test hook, or (Linux) by
// filling the real queue, fs.inotify.max_queued_events, which is the
// system's and cannot be made smaller for one process.
enum class Loss { Hook, FullQueue };

// How many files fill the system's queue of changes: each file written in
// the folder queues two (created, closed). Nothing when the queue cannot
// be filled cheaply here.
std::optional<int> files_that_overflow() {
#ifdef __linux__
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  int events = 0;
  if (limit >> events && events > 0 && events <= 65536)
    return events / 2 + 500;
#endif
  return std::nullopt;
}

}  // namespace

// When changes are lost, the wait says so and the folder is listed again:
// each file that came meanwhile is added once and settles once; what was
// there before, or was removed meanwhile, is not reported.
TEST(PlatformFolderWatch, AfterLostChangesEveryNewFileIsAddedAndSettlesOnce) {
  for (Loss loss : {Loss::Hook, Loss::FullQueue}) {
    SCOPED_TRACE(loss == Loss::Hook ? "test hook" : "full queue");
    std::optional<int> count = loss == Loss::Hook ? 40 : files_that_overflow();
    if (!count)
      continue;
    TempDir dir;
    fs::create_directories(dir / "in");
    write_text(dir / "in" / "old.txt", "x");
    write_text(dir / "in" / "going.txt", "x");
    auto watch = platform::FolderWatch::open(dir / "in");
    ASSERT_TRUE(watch.has_value());
    if (loss == Loss::Hook)
      (*watch)->lose_changes_for_test();
    std::vector<fs::path> files;
    for (int i = 0; i < *count; ++i) {
      files.push_back(dir / "in" / ("new-" + std::to_string(i) + ".txt"));
      write_text(files.back(), "x");
    }
    fs::remove(dir / "in" / "going.txt");
    bool overflowed = false;
    Seen seen;
    const auto until = std::chrono::steady_clock::now() + 4 * kDeadline;
    while (seen.settled.size() < files.size() && std::chrono::steady_clock::now() < until) {
      auto changes = (*watch)->wait_for_changes(std::chrono::milliseconds(100));
      ASSERT_TRUE(changes.has_value());
      overflowed = overflowed || changes->overflowed;
      seen.added.insert(seen.added.end(), changes->added.begin(), changes->added.end());
      seen.settled.insert(seen.settled.end(), changes->settled.begin(), changes->settled.end());
    }
    // Anything reported twice, or reported late, would come within a
    // moment more.
    seen = gather_changes(
        **watch, seen, [](const Seen&) { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(overflowed);
    std::ranges::sort(files);
    std::ranges::sort(seen.added);
    std::ranges::sort(seen.settled);
    EXPECT_EQ(seen.added, files);
    EXPECT_EQ(seen.settled, files);
  }
}
