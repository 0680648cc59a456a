#include "shell/http/serve.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "shell/http/http_parts.hpp"

namespace parvex_lib::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLoopback = "127.0.0.1";
// Every open page holds one worker with its event stream.
constexpr std::size_t kWorkerThreads = 16;
// Idle keep-alive connections hold up the end of the server this long.
constexpr time_t kKeepAliveSeconds = 2;
// With the charset the library leaves replies uncompressed: it compresses
// plain "application/json" for every browser that accepts Brotli, at
// Brotli's slowest setting, which took 3 s for the 1.3 MB preview of
// 10,000 names. Over loopback compression saves nothing.
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr std::string_view kRefusedText =
    "Forbidden: this request lacks the token of this Parvex run or names a foreign host.\n";

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  platform::random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

httplib::Headers security_headers() {
  return {{"Content-Security-Policy", std::string(kContentSecurityPolicy)},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"},
          {"Cache-Control", "no-store"}};
}

void set_error(httplib::Response& response, int status, std::string text) {
  response.status = status;
  response.set_content(reply_json(std::unexpected(std::move(text))), kJson);
}

// The reply a request thread waits for while the command thread works.
struct PendingReply {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Reply> reply;
};

// One run of browser mode: the server, the calls and the event streams.
class BrowserServer {
 public:
  BrowserServer(app::SharedState& state, platform::StopSignals& stop)
      : m_stop(stop),
        m_ops(m_hub, {.pickers = Pickers::InPage, .relaunch = [this] { request_relaunch(); }}),
        m_runner(state, m_hub, m_ops),
        m_streams(m_hub) {}

  std::expected<ShellEnd, std::string> run(const ServeOptions& options);

 private:
  std::expected<int, std::string> bind(std::uint16_t port);
  void add_routes();
  httplib::Server::HandlerResponse guard(const httplib::Request& request,
                                         httplib::Response& response);
  void invoke(const httplib::Request& request, httplib::Response& response);
  void announce(const ServeOptions& options);
  void request_relaunch();

  platform::StopSignals& m_stop;
  std::atomic<ShellEnd> m_end{ShellEnd::Quit};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_listen_ended{false};
  EventHub m_hub;
  ShellOps m_ops;
  CommandRunner m_runner;
  http::EventStreams m_streams;
  http::Gate m_gate;
  httplib::Server m_server;
};

std::expected<int, std::string> BrowserServer::bind(std::uint16_t port) {
  m_server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  m_server.set_keep_alive_timeout(kKeepAliveSeconds);
  // A reply goes out as two writes (head, body); without this the second
  // waits for the client's delayed acknowledgement, some 25-40 ms per call.
  m_server.set_tcp_nodelay(true);
  m_server.set_default_headers(security_headers());
  // The library's default would also let a second server share the port.
  m_server.set_socket_options([](socket_t socket) {
    platform::allow_port_reuse(static_cast<platform::NativeSocket>(socket));
  });
  int bound = -1;
  if (port == 0) {
    bound = m_server.bind_to_any_port(kLoopback);
  } else if (m_server.bind_to_port(kLoopback, port)) {
    bound = port;
  }
  if (bound <= 0)
    return std::unexpected(fmt::format("cannot listen on {}:{}", kLoopback, port));
  return bound;
}

void BrowserServer::add_routes() {
  m_server.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        return guard(request, response);
      });
  m_server.Get("/parvex-bridge.js", [](const httplib::Request&, httplib::Response& response) {
    std::string_view script = http::bridge_script();
    response.set_content(script.data(), script.size(), "text/javascript; charset=utf-8");
  });
  m_server.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
    m_streams.attach(response);
  });
  m_server.Post("/api/invoke", [this](const httplib::Request& request,
                                      httplib::Response& response) { invoke(request, response); });
  m_server.Get("/.*", [](const httplib::Request& request, httplib::Response& response) {
    const Asset* asset = find_asset(request.path);
    if (asset == nullptr) {
      response.status = 404;
      response.set_content("Not found\n", kText);
      return;
    }
    response.set_content(asset->bytes.data(), asset->bytes.size(), std::string(asset->mime_type));
  });
}

httplib::Server::HandlerResponse BrowserServer::guard(const httplib::Request& request,
                                                      httplib::Response& response) {
  switch (http::check_access(m_gate, request)) {
    case http::Access::Allowed:
      return httplib::Server::HandlerResponse::Unhandled;
    case http::Access::HandOverCookie:
      response.status = 303;
      response.set_header("Location", "/");
      response.set_header("Set-Cookie", fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/",
                                                    http::kTokenCookie, m_gate.token));
      return httplib::Server::HandlerResponse::Handled;
    case http::Access::Refused:
      break;
  }
  response.status = 403;
  response.set_content(kRefusedText.data(), kRefusedText.size(), kText);
  return httplib::Server::HandlerResponse::Handled;
}

// Hands the call to the one command thread and waits for its reply, so
// calls from several pages or tabs still run one at a time, in order.
void BrowserServer::invoke(const httplib::Request& request, httplib::Response& response) {
  auto call = parse_request(request.body);
  if (!call)
    return set_error(response, 400, call.error());
  auto pending = std::make_shared<PendingReply>();
  m_runner.submit(std::move(call->name), std::move(call->args), [pending](Reply reply) {
    {
      std::lock_guard lock(pending->mutex);
      pending->reply = std::move(reply);
    }
    pending->done.notify_one();
  });
  std::unique_lock lock(pending->mutex);
  while (!pending->reply) {
    if (m_stopping)
      return set_error(response, 503, "Parvex is shutting down");
    pending->done.wait_for(lock, 100ms);
  }
  response.set_content(reply_json(*pending->reply), kJson);
  // A relaunch asked for by this call starts once its reply is on its way,
  // so the page hears that it succeeded.
  if (m_end == ShellEnd::Relaunch)
    m_stop.wake();
}

void BrowserServer::announce(const ServeOptions& options) {
  std::string address = fmt::format("http://{}/?token={}", m_gate.host, m_gate.token);
  std::fputs(fmt::format("Parvex: {}\n", address).c_str(), stdout);
  std::fflush(stdout);
  if (options.open == OpenBrowser::No)
    return;
  if (auto opened = platform::open_address(address); !opened) {
    std::fputs(fmt::format("parvex: could not open a browser ({}); open the address above.\n",
                           opened.error().display())
                   .c_str(),
               stderr);
  }
}

// Runs on the command thread; invoke() stops the server after the reply.
void BrowserServer::request_relaunch() {
  m_end = ShellEnd::Relaunch;
}

std::expected<ShellEnd, std::string> BrowserServer::run(const ServeOptions& options) {
  int port = TRY(bind(options.port));
  m_gate = {new_token(), fmt::format("{}:{}", kLoopback, port),
            fmt::format("http://{}:{}", kLoopback, port)};
  add_routes();
  std::thread listener([this] {
    // The server's threads leave the stop signals to the waiting one.
    platform::StopSignals::keep_from_this_thread();
    m_server.listen_after_bind();
    m_listen_ended = true;
    m_stop.wake();
  });
  // stop() does nothing before the server runs, so wait for that first.
  while (!m_server.is_running() && !m_listen_ended)
    std::this_thread::sleep_for(1ms);
  announce(options);
  m_stop.wait();
  bool failed = m_listen_ended.load();
  m_stopping = true;
  m_streams.stop();
  m_server.stop();
  listener.join();
  if (failed)
    return std::unexpected("the server stopped unexpectedly");
  return m_end.load();
}

}  // namespace

std::expected<ShellEnd, std::string> run_serve(app::SharedState& state,
                                               const ServeOptions& options) {
  auto stop = platform::StopSignals::install();
  if (!stop)
    return std::unexpected("cannot catch stop signals: " + stop.error().display());
  BrowserServer server(state, **stop);
  return server.run(options);
}

}  // namespace parvex_lib::shell
