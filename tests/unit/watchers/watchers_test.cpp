#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "support/temp_dir.hpp"
#include "watchers/watchers.hpp"

namespace json = parvex_lib::json;
namespace watchers = parvex_lib::watchers;
namespace fs = std::filesystem;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

// Collects the events of the watcher threads. Must outlive the watchers.
class EventLog {
 public:
  watchers::EventSink sink() {
    return [this](std::string_view name, const json::Value& payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::string(name) + " " + json::to_compact(payload));
      m_arrived.notify_all();
    };
  }

  // The next event as "name {payload}"; empty when none came within 20 s.
  std::string next() {
    std::unique_lock lock(m_mutex);
    if (!m_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return !m_events.empty(); }))
      return {};
    std::string event = std::move(m_events.front());
    m_events.pop_front();
    return event;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<std::string> m_events;
};

std::string expected_event(const std::string& dir, const std::string& path,
                           const std::string& recipe) {
  return "scheduler-file-created " +
         json::to_compact(watchers::file_created_payload({"id", dir, recipe, true}, path));
}

TEST(WatcherList, StartListsRecordsInStartOrderAndStopRemovesThem) {
  EventLog log;
  TempDir dir;
  watchers::SchedulerState state;
  std::string first = watchers::start_watcher(state, dir.text(""), "Web photos", log.sink());
  std::string second = watchers::start_watcher(state, "/no/such/folder", "", log.sink());
  EXPECT_EQ(first.size(), 36u);
  EXPECT_NE(first, second);

  auto records = watchers::list_watchers(state);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, first);
  EXPECT_EQ(records[0].directory, dir.text(""));
  EXPECT_EQ(records[0].recipe_name, "Web photos");
  EXPECT_TRUE(records[0].active);
  EXPECT_EQ(records[1].directory, "/no/such/folder");
  EXPECT_EQ(records[1].recipe_name, "");

  json::Writer w;
  watchers::write_record(w, records[1]);
  EXPECT_EQ(w.text(), R"({"id":")" + second +
                          R"(","directory":"/no/such/folder","recipe_name":"","active":true})");

  watchers::stop_watcher(state, "unknown");
  EXPECT_EQ(watchers::list_watchers(state).size(), 2u);
  // A watcher on a missing folder must still stop (its thread waits on the
  // cancellation alone).
  watchers::stop_watcher(state, second);
  watchers::stop_watcher(state, first);
  EXPECT_TRUE(watchers::list_watchers(state).empty());
}

TEST(WatcherEvents, NewFileIsAnnouncedWithDirectoryPathAndRecipe) {
  EventLog log;
  TempDir dir;
  watchers::SchedulerState state;
  const std::string folder = dir.text("in");
  fs::create_directory(folder);
  watchers::start_watcher(state, folder, "r1", log.sink());

  write_text(dir / "in" / "a.jpg", "x");
  const std::string file = dir.text("in/a.jpg");
  EXPECT_EQ(log.next(), expected_event(folder, file, "r1"));
  EXPECT_EQ(expected_event(folder, file, "r1"),
            "scheduler-file-created {\"directory\":\"" + parvex_test::json_escaped(folder) +
                "\",\"path\":\"" + parvex_test::json_escaped(file) + "\",\"recipe\":\"r1\"}");
}

TEST(WatcherEvents, OnlyFilesNewToTheFolderItselfCount) {
  EventLog log;
  TempDir dir;
  watchers::SchedulerState state;
  const std::string folder = dir.text("in");
  fs::create_directory(folder);
  write_text(dir / "in" / "old.txt", "x");
  write_text(dir / "in" / "doomed.txt", "x");
  write_text(dir / "elsewhere" / "moved.txt", "x");
  watchers::start_watcher(state, folder, "", log.sink());

  // None of these announces anything: a subfolder, a file inside it, a
  // rename inside the folder (the renamed file stays, so only the kind of
  // change keeps it quiet), a change and a removal.
  fs::create_directory(dir / "in" / "sub");
  write_text(dir / "in" / "sub" / "deep.txt", "x");
  fs::rename(dir / "in" / "old.txt", dir / "in" / "renamed.txt");
  write_text(dir / "in" / "renamed.txt", "changed");
  fs::remove(dir / "in" / "doomed.txt");
  // A file moved in from another folder does; events come in order, so it
  // must be the first one.
  fs::rename(dir / "elsewhere" / "moved.txt", dir / "in" / "moved.txt");
  EXPECT_EQ(log.next(), expected_event(folder, dir.text("in/moved.txt"), ""));
  write_text(dir / "in" / "last.txt", "x");
  EXPECT_EQ(log.next(), expected_event(folder, dir.text("in/last.txt"), ""));
}

TEST(WatcherEvents, EveryWatcherOfTheFolderAnnouncesAndAStoppedOneNoMore) {
  EventLog log;
  TempDir dir;
  watchers::SchedulerState state;
  const std::string folder = dir.text("");
  std::string stopped = watchers::start_watcher(state, folder, "stopped", log.sink());
  watchers::start_watcher(state, folder, "kept", log.sink());

  write_text(dir / "one.txt", "x");
  std::set<std::string> both = {log.next(), log.next()};
  EXPECT_EQ(both, (std::set<std::string>{expected_event(folder, folder + "one.txt", "stopped"),
                                         expected_event(folder, folder + "one.txt", "kept")}));

  // Once stop_watcher has returned its thread is gone, so the only event
  // for the next file is the kept watcher's.
  watchers::stop_watcher(state, stopped);
  write_text(dir / "two.txt", "x");
  write_text(dir / "three.txt", "x");
  EXPECT_EQ(log.next(), expected_event(folder, folder + "two.txt", "kept"));
  EXPECT_EQ(log.next(), expected_event(folder, folder + "three.txt", "kept"));
  watchers::stop_all_watchers(state);
  EXPECT_TRUE(watchers::list_watchers(state).empty());
}

}  // namespace
