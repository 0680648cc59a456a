#pragma once

// Folder watchers: each announces the files created directly in one folder
// and, when started with a recipe, applies the recipe to them once they are
// complete.
//
//   watchers::Needs needs{undo, recipes, events, data_dir / "watchers.json"};
//   auto id = start_watcher(state, needs, {"/in", "Web photos", Keep::Yes});
//   // ... events("scheduler-file-created", {"directory","path","recipe"}) for
//   //     every regular file created in /in or moved into it from elsewhere,
//   //     then, once it is complete and the recipe has run on it,
//   //     events("scheduler-file-processed", {..., "results": {...}})
//   list_watchers(state);                    // the records, in start order
//   stop_watcher(state, needs.kept_file, *id);   // ends it, and its keeping
//   restore_kept_watchers(state, needs);     // at the next start of a window
//
// Every watcher has a thread of its own that waits on its folder watch,
// gathers the files that settle within a short quiet spell into one batch
// and runs the recipe's chains on the batch (apply::apply_plan). The thread
// touches the shared list only to add to its record's counts, briefly,
// under the list's lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "apply/apply.hpp"
#include "base/base.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "recipes/recipes.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::watchers {

inline constexpr std::string_view kFileCreatedEvent = "scheduler-file-created";
inline constexpr std::string_view kFileProcessedEvent = "scheduler-file-processed";

// How many handled files a record remembers, newest first.
inline constexpr std::size_t kRecentFiles = 20;

// Receives the events of the watcher threads; called from those threads.
using EventSink = std::function<void(std::string_view name, const json::Value& payload)>;

// Whether a watcher lasts beyond the process: kept watchers are listed in
// the kept file and started again by restore_kept_watchers().
enum class Keep { No, Yes };

// One handled file, as the record shows it.
struct RecentFile {
  std::string path;        // as announced
  std::string final_path;  // where the recipe left it
  std::optional<std::string> error;
  std::string time;  // "YYYY-MM-DD HH:MM:SS", UTC
};

struct WatcherRecord {
  std::string id;
  std::string directory;
  std::string recipe_name;
  // False only for a kept watcher whose folder had gone when it was
  // started again.
  bool active = true;
  bool keep = false;
  std::uint64_t handled = 0;
  std::deque<RecentFile> recent;  // newest first, at most kRecentFiles
};

// How long a batch waits for one more file before it is handled.
inline constexpr std::chrono::milliseconds kBatchQuietSpell{1000};

// What a watcher's thread uses of the application, and where kept
// watchers are listed ("watchers.json" in the data folder). Only tests
// shorten the quiet spell, so that their batches are handled sooner.
struct Needs {
  undo::UndoState& undo;
  recipes::RecipeState& recipes;
  EventSink events;
  std::filesystem::path kept_file;
  std::chrono::milliseconds batch_quiet_spell = kBatchQuietSpell;
};

// What start_watcher is asked for.
struct WatcherSpec {
  std::string directory;    // as given; not checked
  std::string recipe_name;  // empty: announce only
  Keep keep = Keep::No;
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

// Starts watching `spec.directory` and returns the new record's id, a
// random UUID. The watch is in place when this returns, so no file created
// afterwards is missed. A folder that cannot be watched still gets a
// record; nothing is ever announced for it. Fails with "配方不存在: {name}"
// (the message kind) when a recipe is named and no recipe of that name is
// stored. A kept watcher is added to the kept file; failing to write it is
// logged, not reported. Ends the process if the thread cannot be started.
AppResult<std::string> start_watcher(SchedulerState& state, const Needs& needs, WatcherSpec spec);

// Removes every record whose id is `id`, ends their watches and waits for
// their threads, so that nothing more is announced for them once this
// returns. The id is also removed from `kept_file`, whether or not its
// watcher runs in this process. An unknown id changes nothing.
void stop_watcher(SchedulerState& state, const std::filesystem::path& kept_file,
                  std::string_view id);

// Stops every watcher as stop_watcher does, but keeps the kept file as it
// is; for the end of the process.
void stop_all_watchers(SchedulerState& state);

// Starts again every watcher listed in the kept file, with its id. A
// watcher whose folder has gone is listed with "active" false and a logged
// warning; one whose recipe has gone is logged and applies nothing. For the
// front doors that run for long (the window, browser mode), once.
void restore_kept_watchers(SchedulerState& state, const Needs& needs);

// Copies of the records, in start order.
std::vector<WatcherRecord> list_watchers(SchedulerState& state);

// Writes a record: "id", "directory", "recipe_name", "active", "keep",
// "handled", "recent" ([{"path","final_path","error","time"}]).
void write_record(json::Writer& w, const WatcherRecord& record);

// The created event's payload: "directory", "path" and "recipe", in that
// order.
json::Value file_created_payload(const WatcherRecord& record, const std::string& path);

// The processed event's payload, keys ascending: "directory", "error",
// "path", "recipe", "results" {"file_ops", "final_path", "image",
// "renamed_to"}.
json::Value file_processed_payload(const WatcherRecord& record, const apply::FileOutcome& file);

// ---- The pieces of a watcher's thread --------------------------------------

using Clock = std::chrono::steady_clock;

// How many files one batch holds at most. A flood of files is handled in
// runs of this size, so that what one run holds (its plan, its undo
// record, its events) stays bounded however fast files come.
inline constexpr std::size_t kMostBatchFiles = 1000;

// Gathers the files that settle close together into one batch: a batch is
// ready after `quiet` without a new file, `longest` after its first file, or
// once it holds kMostBatchFiles, whichever comes first.
class Batcher {
 public:
  explicit Batcher(std::chrono::milliseconds quiet = kBatchQuietSpell,
                   std::chrono::milliseconds longest = std::chrono::milliseconds(4000))
      : m_quiet(quiet), m_longest(longest) {}

  // Adds `path` unless the batch holds it already.
  void add(std::string path, Clock::time_point now);
  bool ready(Clock::time_point now) const;
  // How long until the batch is ready; nullopt while it is empty.
  std::optional<std::chrono::milliseconds> time_left(Clock::time_point now) const;
  // The batch, in the order added: at most its first kMostBatchFiles
  // files. The rest stay for the next batch, with the times they came.
  std::vector<std::string> take();

 private:
  std::chrono::milliseconds m_quiet;
  std::chrono::milliseconds m_longest;
  std::vector<std::string> m_paths;
  Clock::time_point m_first{};
  Clock::time_point m_last{};
};

// Whether `name` (a file name) is one of the temporary names the runs use
// while they work: ".parvex-…" (an image written in place), "__parvex_tmp_…"
// (a rename), "__parvex_undo_…" (an undo).
bool is_run_temporary_name(std::string_view name);

// The paths a watcher's own runs wrote, so that they are not handled again
// when the folder reports them. Each is forgotten `memory` after its run,
// so that a file the user later puts in the same place is handled. A path
// is kept as a 64-bit digest of it, in the order remembered: some dozen
// bytes a file however fast the runs write.
class OwnOutputs {
 public:
  explicit OwnOutputs(std::chrono::milliseconds memory = std::chrono::milliseconds(30000))
      : m_memory(memory) {}

  void remember(std::span<const std::string> written, Clock::time_point now);
  // Whether `path` is a run's temporary file or a remembered output.
  bool is_own(const std::string& path, Clock::time_point now);

 private:
  std::chrono::milliseconds m_memory;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> m_order;  // by time
  std::unordered_map<std::uint64_t, Clock::time_point> m_until;     // the latest
};

}  // namespace parvex_lib::watchers
