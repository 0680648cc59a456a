// Folder watchers: the shared list and one waiting thread per watcher.

#include "watchers/watchers.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "diagnostics/diagnostics.hpp"

namespace parvex_lib::watchers {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "parvex_lib::watchers";

// Whether `path` is a regular file now, following links. An entry that has
// gone again, or a folder, is not announced.
bool is_regular_file_now(const fs::path& path) {
  return platform::entry_kind(path, platform::Links::Follow) == platform::EntryKind::File;
}

// The body of a watcher's thread: announce what is added until the watch
// is cancelled.
void watch_until_cancelled(platform::FolderWatch& folder_watch, const WatcherRecord& record,
                           const EventSink& events) {
  while (auto added = folder_watch.wait_for_added()) {
    for (const fs::path& path : *added) {
      if (!is_regular_file_now(path))
        continue;
      events(kFileCreatedEvent, file_created_payload(record, platform::path_to_utf8(path)));
    }
  }
}

// Starts the thread of a watcher whose folder watch is open.
std::thread start_thread(platform::FolderWatch& folder_watch, WatcherRecord record,
                         EventSink events) {
  try {
    return std::thread([&folder_watch, record = std::move(record), events = std::move(events)] {
      watch_until_cancelled(folder_watch, record, events);
    });
  } catch (const std::system_error&) {
    die("unable to start a folder watcher thread");
  }
}

// Ends the watches of `stopped` and waits for their threads.
void end_watchers(std::vector<Watcher>& stopped) {
  for (Watcher& w : stopped) {
    if (w.folder_watch)
      w.folder_watch->cancel();
  }
  for (Watcher& w : stopped) {
    if (w.thread.joinable())
      w.thread.join();
  }
}

}  // namespace

WatcherList::~WatcherList() {
  end_watchers(watchers);
}

std::string start_watcher(SchedulerState& state, std::string directory, std::string recipe_name,
                          EventSink events) {
  Watcher watcher{{new_uuid_v4(), std::move(directory), std::move(recipe_name), true}, {}, {}};
  if (auto opened =
          platform::FolderWatch::open(platform::path_from_utf8(watcher.record.directory))) {
    watcher.folder_watch = std::move(*opened);
    watcher.thread = start_thread(*watcher.folder_watch, watcher.record, std::move(events));
  } else {
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     "cannot watch " + watcher.record.directory + ": " + opened.error().display());
  }
  std::string id = watcher.record.id;
  state.lock()->watchers.push_back(std::move(watcher));
  diagnostics::log(diagnostics::Level::Debug, kTarget, "watcher " + id + " started");
  return id;
}

void stop_watcher(SchedulerState& state, std::string_view id) {
  std::vector<Watcher> stopped;
  {
    auto locked = state.lock();
    auto& list = locked->watchers;
    auto keep_end = std::stable_partition(list.begin(), list.end(),
                                          [&](const Watcher& w) { return w.record.id != id; });
    std::move(keep_end, list.end(), std::back_inserter(stopped));
    list.erase(keep_end, list.end());
  }
  // The threads never take the lock, but joining outside it keeps other
  // commands from waiting on a thread that is finishing an event.
  end_watchers(stopped);
  if (!stopped.empty())
    diagnostics::log(diagnostics::Level::Debug, kTarget, "watcher " + std::string(id) + " stopped");
}

void stop_all_watchers(SchedulerState& state) {
  std::vector<Watcher> stopped = std::exchange(state.lock()->watchers, {});
  end_watchers(stopped);
}

std::vector<WatcherRecord> list_watchers(SchedulerState& state) {
  auto locked = state.lock();
  std::vector<WatcherRecord> records;
  records.reserve(locked->watchers.size());
  for (const Watcher& w : locked->watchers)
    records.push_back(w.record);
  return records;
}

void write_record(json::Writer& w, const WatcherRecord& record) {
  w.begin_object();
  w.member("id", record.id);
  w.member("directory", record.directory);
  w.member("recipe_name", record.recipe_name);
  w.member("active", record.active);
  w.end_object();
}

json::Value file_created_payload(const WatcherRecord& record, const std::string& path) {
  json::Object members;
  members.push_back({"directory", json::Value(record.directory)});
  members.push_back({"path", json::Value(path)});
  members.push_back({"recipe", json::Value(record.recipe_name)});
  return json::Value(std::move(members));
}

}  // namespace parvex_lib::watchers
