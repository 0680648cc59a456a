#pragma once

// Folder watchers: each announces the files created directly in one folder.
//
//   std::string id = start_watcher(state, "/in", "Web photos", events);
//   // ... events("scheduler-file-created", {"directory","path","recipe"}) for
//   //     every regular file created in /in or moved into it from elsewhere
//   list_watchers(state);      // the records, in start order
//   stop_watcher(state, id);   // removes the record, ends the watch, joins its thread
//
// Every watcher has a thread of its own that only waits on its folder watch
// and sends events; it never touches the shared list. The recipe name is
// carried along for whoever acts on the event; it is not looked up.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::watchers {

inline constexpr std::string_view kFileCreatedEvent = "scheduler-file-created";

// Receives the events of the watcher threads; called from those threads.
using EventSink = std::function<void(std::string_view name, const json::Value& payload)>;

struct WatcherRecord {
  std::string id;
  std::string directory;
  std::string recipe_name;
  bool active = true;
};

// One started watcher: its record, and the folder watch with the thread that
// waits on it (both absent when the system could not give a watch).
struct Watcher {
  WatcherRecord record;
  std::unique_ptr<platform::FolderWatch> folder_watch;
  std::thread thread;
};

// The started watchers, in start order. Whatever is still running when the
// list goes away is stopped and joined first.
struct WatcherList {
  std::vector<Watcher> watchers;

  WatcherList() = default;
  WatcherList(const WatcherList&) = delete;
  WatcherList& operator=(const WatcherList&) = delete;
  ~WatcherList();
};

// The shared state object of the watchers; its name is the one the
// program's state objects are known by.
using SchedulerState = Guarded<WatcherList>;

// Starts watching `directory` (as given; not checked) and returns the new
// record's id, a random UUID. The watch is in place when this returns, so
// no file created afterwards is missed. A folder that cannot be watched
// still gets a record; nothing is ever announced for it. Ends the process
// if the thread cannot be started.
std::string start_watcher(SchedulerState& state, std::string directory, std::string recipe_name,
                          EventSink events);

// Removes every record whose id is `id`, ends their watches and waits for
// their threads, so that nothing more is announced for them once this
// returns. An unknown id changes nothing.
void stop_watcher(SchedulerState& state, std::string_view id);

// Stops every watcher as stop_watcher does; for the end of the process.
void stop_all_watchers(SchedulerState& state);

// Copies of the records, in start order.
std::vector<WatcherRecord> list_watchers(SchedulerState& state);

// Writes a record: "id", "directory", "recipe_name", "active".
void write_record(json::Writer& w, const WatcherRecord& record);

// The event's payload: "directory", "path" and "recipe", in that order.
json::Value file_created_payload(const WatcherRecord& record, const std::string& path);

}  // namespace parvex_lib::watchers
