// Folder watchers: the shared list and one thread per watcher.

#include "watchers/watchers.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "diagnostics/diagnostics.hpp"
#include "watchers/kept.hpp"
#include "watchers/worker.hpp"

namespace parvex_lib::watchers {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "parvex_lib::watchers";

// Starts the thread of a watcher whose folder watch is open.
std::thread start_thread(platform::FolderWatch& folder_watch, std::unique_ptr<Worker> worker) {
  try {
    return std::thread([&folder_watch, worker = std::move(worker)] { worker->run(folder_watch); });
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

bool recipe_exists(recipes::RecipeState& state, std::string_view name) {
  return recipes::find_recipe(state, name).has_value();
}

// Opens the watch and starts the thread, then lists the watcher. The
// thread may look for its record at once; it finds it as soon as the list's
// lock is free.
void launch(SchedulerState& state, const Needs& needs, WatcherRecord record) {
  Watcher watcher{std::move(record), {}, {}};
  const std::string& dir = watcher.record.directory;
  if (auto opened = platform::FolderWatch::open(platform::path_from_utf8(dir))) {
    watcher.folder_watch = std::move(*opened);
    auto worker = std::make_unique<Worker>(state, watcher.record, needs);
    watcher.thread = start_thread(*watcher.folder_watch, std::move(worker));
  } else {
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     "cannot watch " + dir + ": " + opened.error().display());
  }
  std::string id = watcher.record.id;
  state.lock()->watchers.push_back(std::move(watcher));
  diagnostics::log(diagnostics::Level::Debug, kTarget, "watcher " + id + " started");
}

WatcherRecord new_record(std::string id, std::string directory, std::string recipe_name,
                         Keep keep) {
  WatcherRecord record;
  record.id = std::move(id);
  record.directory = std::move(directory);
  record.recipe_name = std::move(recipe_name);
  record.keep = keep == Keep::Yes;
  return record;
}

bool is_folder(const std::string& dir) {
  return platform::entry_kind(platform::path_from_utf8(dir), platform::Links::Follow) ==
         platform::EntryKind::Folder;
}

}  // namespace

WatcherList::~WatcherList() {
  end_watchers(watchers);
}

AppResult<std::string> start_watcher(SchedulerState& state, const Needs& needs, WatcherSpec spec) {
  if (!spec.recipe_name.empty() && !recipe_exists(needs.recipes, spec.recipe_name))
    return std::unexpected(AppError::message("配方不存在: " + spec.recipe_name));
  WatcherRecord record =
      new_record(new_uuid_v4(), std::move(spec.directory), std::move(spec.recipe_name), spec.keep);
  std::string id = record.id;
  if (record.keep) {
    // The kept file is changed under the list's lock, so that two commands
    // never write it at once.
    auto locked = state.lock();
    add_kept(needs.kept_file, {record.id, record.directory, record.recipe_name});
  }
  launch(state, needs, std::move(record));
  return id;
}

void stop_watcher(SchedulerState& state, const fs::path& kept_file, std::string_view id) {
  std::vector<Watcher> stopped;
  {
    auto locked = state.lock();
    auto& list = locked->watchers;
    auto keep_end = std::stable_partition(list.begin(), list.end(),
                                          [&](const Watcher& w) { return w.record.id != id; });
    std::move(keep_end, list.end(), std::back_inserter(stopped));
    list.erase(keep_end, list.end());
    // Also when no watcher of that id runs here: a kept watcher is not
    // started again in every mode, and stopping it must end its keeping.
    remove_kept(kept_file, id);
  }
  // A thread takes the lock to count what it handled: joining it while
  // holding the lock would wait for ever.
  end_watchers(stopped);
  if (!stopped.empty())
    diagnostics::log(diagnostics::Level::Debug, kTarget, "watcher " + std::string(id) + " stopped");
}

void stop_all_watchers(SchedulerState& state) {
  std::vector<Watcher> stopped = std::exchange(state.lock()->watchers, {});
  end_watchers(stopped);
}

void restore_kept_watchers(SchedulerState& state, const Needs& needs) {
  std::vector<KeptWatcher> kept;
  {
    auto locked = state.lock();
    kept = read_kept(needs.kept_file);
  }
  for (KeptWatcher& k : kept) {
    // A recipe that has gone stops the applying at the first batch, with
    // its own warning; the watcher still announces and can be stopped.
    if (!k.recipe_name.empty() && !recipe_exists(needs.recipes, k.recipe_name))
      diagnostics::log(
          diagnostics::Level::Warn, kTarget,
          "kept watcher of " + k.directory + ": recipe " + k.recipe_name + " no longer exists");
    WatcherRecord record =
        new_record(std::move(k.id), std::move(k.directory), std::move(k.recipe_name), Keep::Yes);
    record.active = is_folder(record.directory);
    if (!record.active)
      diagnostics::log(diagnostics::Level::Warn, kTarget,
                       "kept watcher of " + record.directory + ": the folder has gone");
    launch(state, needs, std::move(record));
  }
}

std::vector<WatcherRecord> list_watchers(SchedulerState& state) {
  auto locked = state.lock();
  std::vector<WatcherRecord> records;
  records.reserve(locked->watchers.size());
  for (const Watcher& w : locked->watchers)
    records.push_back(w.record);
  return records;
}

}  // namespace parvex_lib::watchers
