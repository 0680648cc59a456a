/*
 * Works out where the program keeps its data, and runs its start and its orderly end. Paths come
 * from data_dir(), which tries the override, then a portable folder, then the user's data root.
 * set_up fills the shared state from the files found there, and the Running it returns is handed
 * to shut_down at exit. An override has to be set before set_up, which opens the log and reads the
 * stored files at once.
 */
#include "app/app.hpp"

#include "platform/platform.hpp"
#include "undo/handoff.hpp"
#include "undo/journal.hpp"

namespace parvex_lib::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "parvex_lib";

std::optional<fs::path> find_portable_dir() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path())
    return std::nullopt;
  fs::path dir = exe->parent_path();
  // The marker must be a regular file itself: a link to one does not count.
  auto marker = platform::entry_kind(dir / "parvex.portable", platform::Links::Keep);
  if (marker != platform::EntryKind::File)
    return std::nullopt;
  return dir;
}

std::optional<fs::path>& data_dir_override() {
  static std::optional<fs::path> value;
  return value;
}

}  // namespace

// The search runs once, on the first call, so a marker added or removed later counts only after a
// restart.
const std::optional<fs::path>& portable_dir() {
  static const std::optional<fs::path> value = find_portable_dir();
  return value;
}

void set_data_dir_override(fs::path dir) {
  data_dir_override() = std::move(dir);
}

// With the marker beside /opt/p/parvex this gives /opt/p/data; only the last choice can fail.
platform::IoResult<fs::path> data_dir() {
  if (data_dir_override())
    return *data_dir_override();
  if (portable_dir())
    return *portable_dir() / "data";
  return TRY(platform::user_data_root()) / std::string(kIdentifier);
}

// Without a data folder the bare name comes back, which resolves against the working directory.
fs::path data_file_path(std::string_view name) {
  auto dir = data_dir();
  if (!dir)
    return fs::path(std::string(name));
  return *dir / std::string(name);
}

platform::IoResult<fs::path> log_dir() {
  return TRY(data_dir()) / "logs";
}

std::expected<Running, std::string> set_up(SharedState& state) {
  fs::path logs = TRY(log_dir());
  TRY_VOID(platform::create_directories(logs));
  diagnostics::LogGuard guard = TRY(diagnostics::start_logging(logs, state.diagnostics));

  config::AppConfig settings = config::load_config(data_file_path("config.json"));
  *state.app.lock() = std::move(settings);
  recipes::load_recipes(state.recipes, data_file_path("recipes.json"));
  // A run that a crash or a kill cut short is put right before anything else;
  // then the backups of runs whose records went with an earlier process go.
  undo::set_journal_folder(TRY(data_dir()) / "journal");
  // Set before recovery runs, since recovery may restore files from backups; pruning follows it
  // for the same reason.
  undo::set_backup_store({TRY(data_dir()) / "backups"});
  undo::set_handoff_folder(TRY(data_dir()) / "handoff");
  undo::recover_unfinished_runs(state.undo);
  undo::prune_backups(undo::is_handed_over_backup);
  diagnostics::log(diagnostics::Level::Info, kTarget, "Parvex started");
  // Holds a plain pointer into `state`, which must therefore outlive the Running.
  return Running{std::move(guard), &state.watchers};
}

watchers::Needs watcher_needs(SharedState& state, watchers::EventSink events) {
  return {state.undo, state.recipes, std::move(events), data_file_path(kKeptWatchersFile)};
}

void restore_kept_watchers(SharedState& state, watchers::EventSink events) {
  watchers::restore_kept_watchers(state.watchers, watcher_needs(state, std::move(events)));
}

void shut_down(Running running) {
  // Watchers stop while the guard is still alive, so the log is open until they have ended.
  if (running.watchers != nullptr)
    watchers::stop_all_watchers(*running.watchers);
  diagnostics::log(diagnostics::Level::Info, kTarget, "Parvex exited");
  // Dropping the guard writes out what is queued.
  Running finished = std::move(running);
}

}  // namespace parvex_lib::app
