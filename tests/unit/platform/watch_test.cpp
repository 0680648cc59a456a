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
