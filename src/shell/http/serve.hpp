#pragma once

// Browser mode: the embedded front end and the page's calls served on
// 127.0.0.1 for a browser of the user's choice.
//
//   auto end = run_serve(state, {.port = 0, .open = OpenBrowser::Yes});
//
// Prints "Parvex: http://127.0.0.1:<port>/?token=<token>" on standard
// output. Every request must carry the run's random token (the printed
// address hands it to the browser once; the page then keeps it in a
// cookie) and name the printed host; a foreign Origin is refused. Calls
// run one at a time, in order; events reach the page as Server-Sent Events.

#include <cstdint>

#include "app/app.hpp"
#include "shell/host/host.hpp"

namespace parvex_lib::shell {

enum class OpenBrowser { No, Yes };

struct ServeOptions {
  std::uint16_t port = 0;  // 0: any free port
  OpenBrowser open = OpenBrowser::Yes;
};

// Serves until stopped. Fails with a text when the port cannot be bound.
std::expected<ShellEnd, std::string> run_serve(app::SharedState& state, const ServeOptions& options);

}  // namespace parvex_lib::shell
