#pragma once

// The pieces of the desktop window, private to src/shell/desktop.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "shell/desktop/desktop.hpp"

namespace parvex_lib::shell::desktop {

// Everything the window owns. Lives on the main thread's stack for the
// whole of run_desktop; GTK callbacks get a pointer to it.
struct Window {
  app::SharedState& state;
  platform::SingleInstance& instance;
  EventHub events;
  std::unique_ptr<ShellOps> ops;
  std::unique_ptr<CommandRunner> runner;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AppIndicator* tray = nullptr;
  GtkWidget* tray_menu = nullptr;
  bool drop_pending = false;
  bool drag_inside = false;
  ShellEnd end = ShellEnd::Quit;
};

// The web view with the "parvex" scheme, the page bridge and the drop
// handling.
WebKitWebView* create_web_view(Window& w);

// Runs a call from the page: dialogs here on the main thread, everything
// else on the command thread. `answer` gets the reply JSON on the main
// thread.
void run_page_call(Window& w, std::string name, json::Value args,
                   std::function<void(std::string reply_json)> answer);

// Sends one event line to the page (main thread only).
void deliver_event(Window& w, const std::string& line);

// The native open/save dialogs ("shell:open_dialog", "shell:save_dialog").
// nullopt when `name` is not a dialog.
std::optional<Reply> run_dialog(Window& w, std::string_view name, const json::Value& args);

// The tray icon with "显示主窗口" and "退出".
void create_tray(Window& w);

// Shows, raises and focuses the main window.
void present(Window& w);

// Ends the main loop; run_desktop then returns `end`.
void quit(Window& w, ShellEnd end);

}  // namespace parvex_lib::shell::desktop
