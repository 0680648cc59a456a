#pragma once

// The desktop window: the embedded front end in a web view, the page's
// bridge to the program, and the tray icon that keeps the program alive
// when the window is closed.
//
//   if (!desktop_available()) → browser mode instead
//   auto end = run_desktop(state, instance);
//
// Linux: a GTK window with WebKit and an AppIndicator tray icon. Windows:
// Microsoft Edge in app mode on browser mode's page, and a tray icon of
// the notification area.
//
// The page calls `window.parvex.invoke(name, args)` (a Promise of the
// reply, rejected with the error text) and `window.parvex.listen(name,
// callback)` (returns the function that stops listening). Commands run one
// at a time, in order, on a thread of their own; the window stays
// responsive while they run.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "shell/host/host.hpp"

namespace parvex_lib::shell {

// Whether this executable shows the window itself. On Linux the window
// lives in an executable of its own, parvex-window beside parvex, so that
// the command line, ipc and browser mode never load GTK and WebKit (whose
// loading was most of a short command's start-up); Windows has one program.
bool window_is_here();

// Replaces this process with the window program, handing it the same
// arguments; returns only when that program cannot start, with the reason.
std::string start_window_program(std::span<const std::string_view> args);

// Connects to the display. False when there is none (or it refuses us).
bool desktop_available();

// Shows the window and runs until "退出" in the tray menu (or a relaunch
// after an update). A second copy started with the same data folder
// brings this window forward through `instance`. Fails with a text when the
// window or the tray cannot be made.
std::expected<ShellEnd, std::string> run_desktop(app::SharedState& state,
                                                 platform::SingleInstance& instance);

}  // namespace parvex_lib::shell
