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
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "shell/host/host.hpp"

namespace parvex_lib::shell {

enum class OpenBrowser { No, Yes };

struct ServeOptions {
  std::uint16_t port = 0;  // 0: any free port
  OpenBrowser open = OpenBrowser::Yes;
};

// Serves until stopped, listening on `instance` (the claim on the data
// folder) for later copies. Fails with a text when the port cannot be bound.
std::expected<ShellEnd, std::string> run_serve(app::SharedState& state, const ServeOptions& options,
                                               platform::SingleInstance& instance);

// The server of browser mode on its own, for a shell that shows its page in
// a window of its own making (Windows' app window):
//
//   auto server = PageServer::start(state, 0, [] { ...wake the waiting thread... });
//   open_window(server->address());
//   ...
//   auto end = server->stop();     // Quit, or Relaunch after an update
//
// `on_end` is called from a server thread when the server wants to end: an
// installed update asked for a relaunch (and its reply is on its way), or
// the server stopped by itself.
class PageServer {
 public:
  static std::expected<std::unique_ptr<PageServer>, std::string> start(
      app::SharedState& state, std::uint16_t port, std::function<void()> on_end);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:<port>/?token=<token>": opening it hands the run's
  // token to the browser.
  std::string address() const;
  // Stops serving; the command in progress finishes first. Fails when the
  // server had stopped by itself.
  std::expected<ShellEnd, std::string> stop();

 private:
  class Server;
  explicit PageServer(std::unique_ptr<Server> server);
  std::unique_ptr<Server> m_server;
};

}  // namespace parvex_lib::shell
