#pragma once

// Start-up and shut-down, data locations and the shared state.
//
// Every front door runs the same life:
//
//   app::set_data_dir_override(dir);         // only for --data-dir / PARVEX_DATA_DIR
//   app::SharedState state;                   // the five shared objects
//   auto running = app::set_up(state);        // logging, settings, language, recipes
//   if (!running) { print running.error(); exit 1; }
//   ... answer commands ...
//   app::shut_down(std::move(*running));      // "Parvex exited", log flushed
//
// Data lives in the data folder: "data" next to the executable in portable
// mode (a regular file "parvex.portable" beside it), otherwise the per-user
// folder com.kelm.parvex; --data-dir replaces both.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "diagnostics/diagnostics.hpp"
#include "platform/platform.hpp"
#include "recipes/recipes.hpp"
#include "undo/undo.hpp"
#include "watchers/watchers.hpp"

namespace parvex_lib::app {

inline constexpr std::string_view kProductName = "Parvex";
inline constexpr std::string_view kIdentifier = "com.kelm.parvex";
inline constexpr std::string_view kVersion = PARVEX_VERSION;

// The folder of the executable when a regular file "parvex.portable" lies
// in it (not a folder, not a link); nothing otherwise. Computed once.
const std::optional<std::filesystem::path>& portable_dir();

// Replaces the data folder for this process. Call before anything asks
// for a data location.
void set_data_dir_override(std::filesystem::path dir);

// The data folder: the override, or <portable_dir>/data, or the per-user
// folder joined with "com.kelm.parvex". Fails only when the per-user folder
// cannot be resolved.
platform::IoResult<std::filesystem::path> data_dir();

// The full path of a data file ("config.json", "recipes.json"); when the
// data folder cannot be resolved, the bare name (relative to the current
// folder). Creates nothing.
std::filesystem::path data_file_path(std::string_view name);

// The log folder, "logs" in the data folder; no fallback.
platform::IoResult<std::filesystem::path> log_dir();

// The five shared state objects, created before anything runs.
struct SharedState {
  config::AppState app;
  diagnostics::DiagnosticBuffer diagnostics;
  undo::UndoState undo;
  recipes::RecipeState recipes;
  watchers::SchedulerState watchers;
};

// The data file that lists the watchers kept from run to run.
inline constexpr std::string_view kKeptWatchersFile = "watchers.json";

// What the folder watchers use of `state`, their events going to `events`,
// and the kept-watcher file "watchers.json" in the data folder.
watchers::Needs watcher_needs(SharedState& state, watchers::EventSink events);

// Starts again the watchers kept from earlier runs (watchers.json). Only
// the front doors that run for long call it, once: the window and browser
// mode; a scripted or one-shot run would apply recipes twice over.
void restore_kept_watchers(SharedState& state, watchers::EventSink events);

// What set_up leaves running: the log writer's guard, and the watcher list
// whose threads must be stopped before the process ends.
struct Running {
  diagnostics::LogGuard log_guard;
  watchers::SchedulerState* watchers = nullptr;
};

// Creates the log folder and starts logging, loads the settings into
// state.app, sets the current language, loads the recipes and logs
// "Parvex started". Fails with a text when the log folder cannot be
// resolved or created, or logging cannot start.
std::expected<Running, std::string> set_up(SharedState& state);

// Stops and joins every folder watcher, logs "Parvex exited" and flushes
// the log.
void shut_down(Running running);

}  // namespace parvex_lib::app
