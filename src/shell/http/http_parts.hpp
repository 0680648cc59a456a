#pragma once

// The pieces of browser mode behind run_serve(): who may come in, the
// event streams to the pages and the script that gives a page
// `window.parvex`. Only src/shell/http uses this header.

// The library listens with a queue of 5 connections not yet accepted. Under
// load (wrk's 50 connections, each reopened after the library's 5 calls per
// connection) the queue overflows whenever the accepting thread is not
// scheduled at once, the system drops the handshake's last step, and some
// callers saw their connection closed without a reply. The deepest queue the
// system allows costs nothing until it is used.
#define CPPHTTPLIB_LISTEN_BACKLOG SOMAXCONN
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/host/host.hpp"

namespace parvex_lib::shell::http {

// The name of the cookie and of the header that carry the run's token.
inline constexpr std::string_view kTokenCookie = "parvex_token";
inline constexpr std::string_view kTokenHeader = "X-Parvex-Token";

// What a request needs to come in: exactly this Host header, this Origin
// when it sends one, and the token.
struct Gate {
  std::string token;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
};

enum class Access {
  Allowed,
  Refused,
  // "GET /?token=<token>" with the right token: set the cookie and send
  // the browser on to "/", so the token leaves the address bar.
  HandOverCookie,
};

// Decides whether `request` may be served.
Access check_access(const Gate& gate, const httplib::Request& request);

// The browser's `window.parvex`, served as "/parvex-bridge.js".
std::string_view bridge_script();

// Server-Sent Events for every open "/api/events" connection. Each
// connection has its own queue, so the event hub never waits for a socket.
// Each open stream holds one of the server's worker threads, so at most
// `max_open` are open at a time.
class EventStreams {
 public:
  EventStreams(EventHub& hub, std::size_t max_open) : m_hub(hub), m_max_open(max_open) {}

  // Turns `response` into an event stream that lasts until the page goes
  // away or stop() is called; false, leaving `response` as it was, when
  // `max_open` streams are open already. A stream whose page went away
  // gives up its place within a fraction of a second.
  bool attach(httplib::Response& response);

  // Ends every stream, now and later.
  void stop();

 private:
  struct Client {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> lines;
    bool stopped = false;
    std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
  };
  static bool send_next(Client& client, httplib::DataSink& sink);
  void release(int subscription);

  EventHub& m_hub;
  const std::size_t m_max_open;
  std::mutex m_mutex;
  std::size_t m_open = 0;
  std::vector<std::weak_ptr<Client>> m_clients;
  bool m_stopped = false;
};

}  // namespace parvex_lib::shell::http
