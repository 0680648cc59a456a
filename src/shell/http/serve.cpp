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
#include "undo/handoff.hpp"

namespace parvex_lib::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLoopback = "127.0.0.1";
// Every open page (or tab) holds one worker with its event stream, for as
// long as it is open, so the streams have workers of their own: however
// many pages are open, calls always find kCallWorkers workers. A page over
// the limit is told why it gets no stream (too_many_pages_text()).
constexpr std::size_t kMaxEventStreams = 16;
constexpr std::size_t kCallWorkers = 16;
constexpr std::size_t kWorkerThreads = kMaxEventStreams + kCallWorkers;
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

// The answer to a page over the limit of event streams; the page shows it.
std::string too_many_pages_text() {
  return fmt::format("打开的 Parvex 页面太多（最多 {} 个），请关闭一些页面后刷新重试。\n",
                     kMaxEventStreams);
}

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

}  // namespace

// One run of browser mode: the server, the calls and the event streams.
class PageServer::Server {
 public:
  Server(app::SharedState& state, std::function<void()> on_end)
      : m_on_end(std::move(on_end)),
        m_ops(m_hub, {.pickers = Pickers::InPage, .relaunch = [this] { request_relaunch(); }}),
        m_runner(state, m_hub, m_ops),
        m_streams(m_hub, kMaxEventStreams) {}

  std::expected<void, std::string> start(std::uint16_t port);
  std::expected<ShellEnd, std::string> stop();
  // Starts the kept watchers, their events going to this server's pages,
  // and takes the undo records scripts left for the window to show.
  void take_over(app::SharedState& state) {
    app::restore_kept_watchers(state, m_hub.sink());
    undo::take_handed_over(state.undo);
  }
  std::string address() const {
    return fmt::format("http://{}/?token={}", m_gate.host, m_gate.token);
  }

 private:
  std::expected<int, std::string> bind(std::uint16_t port);
  void add_routes();
  httplib::Server::HandlerResponse guard(const httplib::Request& request,
                                         httplib::Response& response);
  void invoke(const httplib::Request& request, httplib::Response& response);
  void request_relaunch();

  std::function<void()> m_on_end;
  std::thread m_listener;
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

std::expected<int, std::string> PageServer::Server::bind(std::uint16_t port) {
  m_server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  m_server.set_keep_alive_timeout(kKeepAliveSeconds);
  // A reply goes out as two writes (head, body); without this the second
  // waits for the client's delayed acknowledgement, some 25-40 ms per call.
  m_server.set_tcp_nodelay(true);
  m_server.set_default_headers(security_headers());
  // The library's default would also let a second server share the port.
  m_server.set_socket_options([](socket_t socket) { platform::allow_port_reuse(socket); });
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

void PageServer::Server::add_routes() {
  m_server.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        return guard(request, response);
      });
  m_server.Get("/parvex-bridge.js", [](const httplib::Request&, httplib::Response& response) {
    std::string_view script = http::bridge_script();
    response.set_content(script.data(), script.size(), "text/javascript; charset=utf-8");
  });
  m_server.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
    if (m_streams.attach(response))
      return;
    response.status = 503;
    response.set_content(too_many_pages_text(), kText);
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

httplib::Server::HandlerResponse PageServer::Server::guard(const httplib::Request& request,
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
void PageServer::Server::invoke(const httplib::Request& request, httplib::Response& response) {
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
    m_on_end();
}

// Runs on the command thread; invoke() asks for the end after the reply.
void PageServer::Server::request_relaunch() {
  m_end = ShellEnd::Relaunch;
}

std::expected<void, std::string> PageServer::Server::start(std::uint16_t port) {
  int bound = TRY(bind(port));
  m_gate = {new_token(), fmt::format("{}:{}", kLoopback, bound),
            fmt::format("http://{}:{}", kLoopback, bound)};
  add_routes();
  m_listener = std::thread([this] {
    // The server's threads leave the stop signals to the waiting one.
    platform::StopSignals::keep_from_this_thread();
    m_server.listen_after_bind();
    m_listen_ended = true;
    m_on_end();
  });
  // stop() does nothing before the server runs, so wait for that first.
  while (!m_server.is_running() && !m_listen_ended)
    std::this_thread::sleep_for(1ms);
  return {};
}

std::expected<ShellEnd, std::string> PageServer::Server::stop() {
  bool failed = m_listen_ended.load();
  m_stopping = true;
  m_streams.stop();
  m_server.stop();
  if (m_listener.joinable())
    m_listener.join();
  if (failed)
    return std::unexpected("the server stopped unexpectedly");
  return m_end.load();
}

PageServer::PageServer(std::unique_ptr<Server> server) : m_server(std::move(server)) {}

PageServer::~PageServer() {
  if (m_server)
    (void)m_server->stop();
}

std::expected<std::unique_ptr<PageServer>, std::string> PageServer::start(
    app::SharedState& state, std::uint16_t port, std::function<void()> on_end) {
  auto server = std::make_unique<Server>(state, std::move(on_end));
  TRY_VOID(server->start(port));
  // Browser mode and the Windows window both run on this server, and both
  // last: the watchers kept from earlier runs start again here.
  server->take_over(state);
  return std::unique_ptr<PageServer>(new PageServer(std::move(server)));
}

std::string PageServer::address() const {
  return m_server->address();
}

std::expected<ShellEnd, std::string> PageServer::stop() {
  auto end = m_server->stop();
  m_server.reset();
  return end;
}

namespace {

void announce(const std::string& address, const ServeOptions& options) {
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

}  // namespace

std::expected<ShellEnd, std::string> run_serve(app::SharedState& state, const ServeOptions& options,
                                               platform::SingleInstance& instance) {
  auto stop = platform::StopSignals::install();
  if (!stop)
    return std::unexpected("cannot catch stop signals: " + stop.error().display());
  auto server = TRY(PageServer::start(state, options.port, [&stop] { (*stop)->wake(); }));
  announce(server->address(), options);
  // A second start brings the page forward the way browser mode can: in
  // the default browser.
  const std::string address = server->address();
  instance.listen([&state, address](const std::string& message) {
    on_instance_message(state, message, [&address] { (void)platform::open_address(address); });
  });
  (*stop)->wait();
  instance.stop_listening();
  return server->stop();
}

}  // namespace parvex_lib::shell
