#pragma once

// What the desktop window and browser mode share: the page's calls, the
// events sent to it, the embedded front end and the shell operations.
//
//   EventHub hub;                                   // events → every page
//   ShellOps ops(hub, {.pickers = Pickers::InPage, .relaunch = ...});
//   CommandRunner runner(state, hub, ops);          // one call at a time, in order
//   runner.submit("preview_rename", args, [](Reply r) { ... });
//
// A call's name is a command of the program ("preview_rename") or a shell
// operation ("shell:list_dir"); both take one JSON object and answer with
// compact JSON or an error text.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "commands/commands.hpp"
#include "json/json.hpp"

namespace parvex_lib::update {
class Updater;
}

namespace parvex_lib::shell {

using commands::Reply;

// One embedded file of the front end.
struct Asset {
  std::string_view path;       // "/index.html", "/assets/index-1a2b.js"
  std::string_view mime_type;  // "text/html; charset=utf-8"
  std::string_view bytes;
};

// The embedded front end (generated at build time). "/" is "/index.html".
std::span<const Asset> embedded_assets();
// The application icons ("/32x32.png", "/128x128.png", "/128x128@2x.png",
// "/icon.ico").
std::span<const Asset> embedded_icons();
const Asset* find_asset(std::string_view path);

// Scripts, frames and everything else from the page's own origin; styles
// also inline; images also data: URIs.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; frame-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

// Sends events to every page that listens, from any thread. Each listener
// gets one line of compact JSON: {"event": name, "payload": value}.
class EventHub {
 public:
  using Listener = std::function<void(const std::string& line)>;

  EventHub();
  ~EventHub();  // later events from sinks handed out go nowhere

  int subscribe(Listener listener);
  void unsubscribe(int id);
  void emit(std::string_view name, const json::Value& payload);
  // A sink for commands::Context. It may outlive the hub (folder watchers
  // keep theirs until the program ends).
  commands::EventSink sink();

 private:
  struct Listeners {
    std::mutex mutex;
    std::map<int, Listener> by_id;
    int next_id = 1;
  };
  static void emit_to(Listeners& listeners, std::string_view name, const json::Value& payload);
  std::shared_ptr<Listeners> m_listeners;
};

// How a window or server ended: quit, or asked to start the program again
// after an update was installed.
enum class ShellEnd { Quit, Relaunch };

// How the page picks files: native dialogs of the desktop window, or the
// page's own pickers over "shell:list_dir" in a browser.
enum class Pickers { Native, InPage };

// Asks the front door to end and start the program again.
using RelaunchRequest = std::function<void()>;

struct ShellOptions {
  Pickers pickers = Pickers::Native;
  RelaunchRequest relaunch;
};

// The shell operations that need no window ("shell:version",
// "shell:open_url", "shell:list_dir", "shell:read_text", "shell:write_text",
// "shell:picked", "shell:check_update", "shell:download_update",
// "shell:install_update", "shell:relaunch", "shell:recovery_notices").
// Text files can be read and written only at paths picked in a dialog of
// this run.
class ShellOps {
 public:
  ShellOps(EventHub& events, ShellOptions options);
  ~ShellOps();

  // nullopt when `name` is not one of these operations.
  std::optional<Reply> handle(std::string_view name, const json::Value& args);

  // Lets the page read and write these files (called by the dialogs).
  void allow_paths(std::span<const std::string> paths);

 private:
  Reply check_update();
  Reply download_update();
  Reply install_update();
  Reply read_text(std::string path);
  Reply write_text(std::string path, std::string contents);
  Reply picked(std::vector<std::string> paths);
  bool is_allowed(const std::string& path);

  EventHub& m_events;
  ShellOptions m_options;
  std::mutex m_mutex;
  std::set<std::string> m_allowed_paths;
  std::unique_ptr<update::Updater> m_updater;
};

// Runs the page's calls one at a time, in the order submitted, on a thread
// of its own, so a long run never blocks the window. `done` is called on
// that thread. After each call the runs recovered since the last one are
// announced (announce_recovered_runs), before the call's reply.
class CommandRunner {
 public:
  using Done = std::function<void(Reply reply)>;

  CommandRunner(app::SharedState& state, EventHub& events, ShellOps& ops);
  ~CommandRunner();  // finishes the call in progress, drops the queued ones

  void submit(std::string name, json::Value args, Done done);

  // Runs one call on the calling thread.
  Reply run(std::string_view name, const json::Value& args);

 private:
  struct Call {
    std::string name;
    json::Value args;
    Done done;
  };
  Reply answer(std::string_view name, const json::Value& args);
  void work();

  commands::Context m_context;
  ShellOps& m_ops;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Call> m_queue;
  bool m_stopping = false;
  std::thread m_thread;
};

// Decodes a request body {"cmd": name, "args": {...}}; the error text is
// the same as the ipc mode's.
struct Request {
  std::string name;
  json::Value args;
};
std::expected<Request, std::string> parse_request(std::string_view text);
// The same for a request already parsed; its "args" are moved out.
std::expected<Request, std::string> decode_request(json::Value& request);

// {"ok": result} or {"error": text}
std::string reply_json(const Reply& reply);

// {"event": name, "payload": value}, as every front door sends events.
std::string event_json(std::string_view name, const json::Value& payload);

// Runs that a crash or a kill cut short are put right at start and before
// each run, and kept until a front door takes them, so that the user hears
// of each one once. A run's payload is {"operation", "files", "recorded",
// "failures", "record_id"} (undo::write_recovered_run).
inline constexpr std::string_view kRunRecoveredEvent = "run-recovered";

// Sends one "run-recovered" event for each run recovered since the last
// take. Takes nothing when `events` goes nowhere.
void announce_recovered_runs(const commands::EventSink& events);

// Takes the same runs as one JSON array ("shell:recovery_notices": the page
// asks once it listens, for those recovered before it did).
std::string take_recovered_runs_json();

// A message from a later copy of the program, through the single-instance
// channel: "show" calls `show`; the hand-over message adds the undo records
// that `parvex apply` left for the window to `state`. The window and
// browser mode call it from their listeners.
void on_instance_message(app::SharedState& state, std::string_view message,
                         const std::function<void()>& show);

}  // namespace parvex_lib::shell
