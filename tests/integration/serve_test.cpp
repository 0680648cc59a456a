// Browser mode through the real executable (`parvex serve`): the printed
// address and its port, who gets in, the page and its headers, calls over
// HTTP, the event stream and its limit, the relaunch and a clean stop on
// SIGINT and SIGTERM.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/support/browser_address.hpp"
#include "integration/support/parvex_process.hpp"
#include "shell/host/host.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A running `parvex serve` on a fresh data folder, and what it printed.
class Server {
 public:
  // Port 0 lets the system pick a free port, so several servers can run side by side; the real
  // number is learned from the printed line. Logging at info level is needed by the test that
  // looks for the exit message.
  explicit Server(const fs::path& data_dir)
      : m_process({"--data-dir", data_dir.string(), "serve", "--no-open", "--port", "0"},
                  {{"PARVEX_LOG", "info"}}) {
    // The result is not used here because a constructor cannot return it; users of the class check
    // that port is above 0 instead.
    read_address();
  }

  // Reads the next line of output as the printed address; false (and port
  // and token unset) when it is not one.
  bool read_address() {
    address_line = m_process.read_line();
    std::optional<BrowserAddress> address = browser_address(address_line);
    port = address ? address->port : 0;
    token = address ? address->token : std::string();
    return address.has_value();
  }

  // Every call makes a new client for the current port, so requests from several threads share no
  // connection and a relaunch needs no reset. The long read timeout turns a server that never
  // answers into a failed result instead of a hang.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30s);
    return c;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  httplib::Headers with_cookie() const { return {{"Cookie", "parvex_token=" + token}}; }

  // Posts `body` to /api/invoke with the cookie.
  httplib::Result invoke(const std::string& body) const {
    // The result converts to false when no HTTP answer arrived, so callers test it before they
    // read status or body.
    return client().Post("/api/invoke", with_cookie(), body, "application/json");
  }

  ParvexProcess& process() { return m_process; }

  std::string address_line;  // the line read_address() read last
  // 0 means that no address has been read.
  int port = 0;
  std::string token;

 private:
  ParvexProcess m_process;
};

// Gives each test its own running server on a new folder.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server starts here rather than in a constructor because fatal assertions work only in
    // functions returning void. When the one below fails, the test body does not run.
    m_server = std::make_unique<Server>(m_dir / "data");
    ASSERT_GT(m_server->port, 0) << "first line: " << m_server->address_line;
  }

  Server& server() { return *m_server; }

  // Declared before m_server and so destroyed after it: the server object is gone before its data
  // folder is removed.
  TempDir m_dir;
  std::unique_ptr<Server> m_server;
};

// The same token with its last digit changed: right length, wrong value.
std::string almost(const std::string& token) {
  std::string wrong = token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  return wrong;
}

TEST_F(ServeTest, EachRunPrintsItsOwnToken) {
  TempDir other;
  // The second server needs its own data folder and runs at the same time as the first, which is
  // why the two ports must differ.
  Server second(other / "data");
  ASSERT_GT(second.port, 0) << second.address_line;
  EXPECT_NE(second.token, server().token);
  EXPECT_NE(second.port, server().port);
}

TEST_F(ServeTest, APortInUseIsAnError) {
  TempDir other;
  std::string port = std::to_string(server().port);
  // The port is held by the fixture's server for the whole call. run_parvex returns once the
  // process has ended, so the second copy has to give up by itself.
  RunResult second =
      run_parvex({"--data-dir", (other / "data").string(), "serve", "--no-open", "--port", port});
  EXPECT_EQ(second.exit_code, 1);
  // No address may be printed when the port could not be opened, since the first output line is
  // what callers read it from.
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "parvex: cannot listen on 127.0.0.1:" + port + "\n");
}

// A restart on a chosen port must not wait until the connections that the
// last run closed have timed out.
TEST(ServePort, TheSamePortIsFreeAgainRightAfterAStop) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine, Ctrl+Break does not reach another process's console group";
#endif
  TempDir dir;
  auto first = std::make_unique<Server>(dir / "data");
  ASSERT_GT(first->port, 0) << first->address_line;
  // A call is made so that there is a connection for the server to close; without one, nothing
  // could keep the port occupied after the stop.
  ASSERT_TRUE(first->invoke(R"({"cmd":"get_config"})"));
  const std::string port = std::to_string(first->port);
  first->process().send_signal(SIGTERM);
  // The first process must be gone before the next one asks for its port.
  ASSERT_EQ(first->process().wait(), 0);

  // Started directly, because Server asks for port 0 and this test needs the number just released.
  ParvexProcess again(
      {"--data-dir", (dir / "data").string(), "serve", "--no-open", "--port", port});
  EXPECT_TRUE(again.read_line().starts_with("Parvex: http://127.0.0.1:" + port + "/?token="));
  again.send_signal(SIGTERM);
  EXPECT_EQ(again.wait(), 0) << again.error_output();
}

TEST_F(ServeTest, RefusesRequestsWithoutTheTokenOrFromAForeignHost) {
  const Server& s = server();
  const std::string cookie = "parvex_token=" + s.token;
  const std::string port = std::to_string(s.port);
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    httplib::Headers headers;
  };
  // Each request departs from an accepted one in a single respect. The token prefix catches a
  // comparison that stops at the shorter length. Host localhost is refused although it names the
  // same machine, and the token in the query counts on "/" but not on /index.html.
  const std::vector<Case> cases = {
      {"no token", "GET", "/index.html", {}},
      {"no token, a call", "POST", "/api/invoke", {}},
      {"no token, the event stream", "GET", "/api/events", {}},
      {"wrong token in the cookie",
       "GET",
       "/index.html",
       {{"Cookie", "parvex_token=" + almost(s.token)}}},
      {"token prefix in the cookie",
       "GET",
       "/index.html",
       {{"Cookie", cookie.substr(0, cookie.size() - 1)}}},
      {"wrong token in the header", "GET", "/index.html", {{"X-Parvex-Token", almost(s.token)}}},
      {"token under another cookie name",
       "GET",
       "/index.html",
       {{"Cookie", "other_token=" + s.token}}},
      {"right token, Host localhost",
       "GET",
       "/index.html",
       {{"Cookie", cookie}, {"Host", "localhost:" + port}}},
      {"right token, Host evil.example",
       "GET",
       "/index.html",
       {{"Cookie", cookie}, {"Host", "evil.example"}}},
      {"right token, foreign Origin",
       "POST",
       "/api/invoke",
       {{"Cookie", cookie}, {"Origin", "http://evil.example"}}},
      {"token query with a wrong token", "GET", "/?token=" + almost(s.token), {}},
      {"token query on another path", "GET", "/index.html?token=" + s.token, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case keeps connections and headers of one case out of the next.
    httplib::Client client = s.client();
    auto result =
        std::string(c.method) == "GET"
            ? client.Get(c.path, c.headers)
            : client.Post(c.path, c.headers, R"({"cmd":"get_config"})", "application/json");
    // A refusal has to be a proper HTTP answer, not a dropped connection.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 403);
    EXPECT_FALSE(result->body.empty());
    // The posted command would succeed with the token, so an "ok" in the body would mean that it
    // ran.
    EXPECT_EQ(result->body.find("\"ok\""), std::string::npos) << result->body;
    // A refused request must not be handed the cookie that would let the next one in.
    EXPECT_FALSE(result->has_header("Set-Cookie"));
    // The page's security policy goes out with refusals as well.
    EXPECT_EQ(result->get_header_value("Content-Security-Policy"),
              parvex_lib::shell::kContentSecurityPolicy);
  }
}

TEST_F(ServeTest, TokenInTheAddressBecomesACookie) {
  auto result = server().client().Get("/?token=" + server().token);
  ASSERT_TRUE(result);
  // The client does not follow redirects unless told to, so the 303 itself is visible here.
  // Redirecting to "/" takes the token out of the browser's address.
  EXPECT_EQ(result->status, 303);
  EXPECT_EQ(result->get_header_value("Location"), "/");
  // HttpOnly keeps page scripts from reading the token, and SameSite=Strict keeps the browser from
  // sending it with requests that other sites start. With no lifetime given, the cookie lasts for
  // the browser session.
  EXPECT_EQ(result->get_header_value("Set-Cookie"),
            "parvex_token=" + server().token + "; HttpOnly; SameSite=Strict; Path=/");
}

// The module script that the embedded page loads (the placeholder's or the
// built front end's); empty when there is none.
std::string module_script(const std::string& page) {
  // The literal needs the "re" delimiter because the pattern itself contains a closing parenthesis
  // followed by a quote. [^>]* keeps the search within one tag, and the captured path must begin
  // with a slash.
  static const std::regex kModule(R"re(<script type="module"[^>]*src="(/[^"]+)")re");
  std::smatch match;
  return std::regex_search(page, match, kModule) ? match[1].str() : std::string();
}

TEST_F(ServeTest, ServesThePageAndTheBridgeWithSecurityHeaders) {
  const Server& s = server();
  auto index = s.client().Get("/", s.with_cookie());
  ASSERT_TRUE(index);
  const std::string script = module_script(index->body);
  ASSERT_FALSE(script.empty()) << index->body;

  httplib::Headers same_origin = s.with_cookie();
  same_origin.emplace("Origin", "http://" + s.host());
  struct Case {
    std::string path;
    httplib::Headers headers;
    const char* content_type;
    const char* contains;
  };
  const std::vector<Case> cases = {
      {"/", s.with_cookie(), "text/html; charset=utf-8", "<script src=\"/parvex-bridge.js\">"},
      {"/index.html", same_origin, "text/html; charset=utf-8",
       "<script src=\"/parvex-bridge.js\">"},
      {script, {{"X-Parvex-Token", s.token}}, "text/javascript; charset=utf-8", ""},
      {"/parvex-bridge.js", s.with_cookie(), "text/javascript; charset=utf-8", "window.parvex ="},
      // The About tab links to it, beside index.html.
      {"/third-party-notices.txt", s.with_cookie(), "text/plain; charset=utf-8",
       "GNU General Public License"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = s.client().Get(c.path, c.headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), c.content_type);
    EXPECT_FALSE(result->body.empty());
    EXPECT_NE(result->body.find(c.contains), std::string::npos) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Security-Policy"),
              parvex_lib::shell::kContentSecurityPolicy);
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
  }
  auto missing = s.client().Get("/no-such-file.js", s.with_cookie());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // The notices served are the committed file, byte for byte.
  std::ifstream committed(fs::path(PARVEX_TEST_DATA_DIR) / ".." / ".." / "THIRD-PARTY-NOTICES.txt",
                          std::ios::binary);
  ASSERT_TRUE(committed) << "THIRD-PARTY-NOTICES.txt is missing from the checkout";
  std::ostringstream expected;
  expected << committed.rdbuf();
  auto notices = s.client().Get("/third-party-notices.txt", s.with_cookie());
  ASSERT_TRUE(notices);
  EXPECT_TRUE(notices->body == expected.str())
      << "served " << notices->body.size() << " bytes, the file has " << expected.str().size();
}

TEST_F(ServeTest, InvokeAnswersLikeTheOtherFrontDoors) {
  const fs::path data = m_dir / "data";
  RunResult direct = run_parvex({"--data-dir", data.string(), "invoke", "get_config"});
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  auto config = server().invoke(R"({"cmd":"get_config","args":{}})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  EXPECT_EQ(config->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(config->body, R"({"ok":)" + direct.out.substr(0, direct.out.find('\n')) + "}");

  // Replies go out as they are, even to a browser that accepts compressed
  // ones: compressing a large preview took seconds, and loopback gains
  // nothing from it.
  httplib::Headers compressing = server().with_cookie();
  compressing.emplace("Accept-Encoding", "gzip, deflate, br");
  auto plain = server().client().Post("/api/invoke", compressing,
                                      R"({"cmd":"get_config","args":{}})", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->has_header("Content-Encoding"))
      << plain->get_header_value("Content-Encoding");
  EXPECT_EQ(plain->body, config->body);

  auto unknown = server().invoke(R"({"cmd":"no_such_command"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(unknown->body, R"({"error":"command no_such_command not found"})");

  // Argument errors and bad request bodies carry the texts that the ipc
  // mode gives for the same request.
  IpcSession ipc({"--data-dir", (m_dir / "ipc-data").string()});
  struct Case {
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"start_watcher","args":{"directory":"/tmp"}})", 200},
      {"not json", 400},
      {R"({"args":{}})", 400},
      {R"({"cmd":"get_config","args":[]})", 400},
  };
  const std::string null_id = R"({"id":null,)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string ipc_reply = ipc.request(c.body);
    ASSERT_TRUE(ipc_reply.starts_with(null_id + R"("error":")")) << ipc_reply;
    auto result = server().invoke(c.body);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, "{" + ipc_reply.substr(null_id.size()));
  }
}

TEST_F(ServeTest, CallsFromSeveralClientsGetTheirOwnReplies) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 6;
  // All inner vectors exist before the threads start and each thread appends only to its own, so
  // no lock is needed.
  std::vector<std::vector<std::string>> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        // No such command exists, and the error repeats the name, so each reply shows which call
        // it belongs to.
        std::string name = "call_" + std::to_string(t) + "_" + std::to_string(i);
        auto result = server().invoke(R"({"cmd":")" + name + "\"}");
        // A missing answer is stored as text and shows up in the comparison after the join, so the
        // threads need no assertions of their own.
        bodies[t].push_back(result ? result->body : "no answer");
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // The count is checked before the entries are indexed.
    ASSERT_EQ(bodies[t].size(), static_cast<std::size_t>(kCallsEach));
    for (int i = 0; i < kCallsEach; ++i) {
      EXPECT_EQ(bodies[t][i], R"({"error":"command call_)" + std::to_string(t) + "_" +
                                  std::to_string(i) + R"( not found"})");
    }
  }
}

// What an /api/events reader has received so far.
struct EventLog {
  // Guards text and content_type, which the reader thread writes while the test waits.
  std::mutex mutex;
  std::condition_variable grew;
  std::string text;
  std::string content_type;

  bool wait_for(const std::string& part) {
    std::unique_lock lock(mutex);
    // The condition searches everything received so far, so a part that arrived before the call is
    // found at once and a wakeup without new text does no harm. The result is false when 30
    // seconds pass without it.
    return grew.wait_for(lock, 30s, [&] { return text.find(part) != std::string::npos; });
  }
};

TEST_F(ServeTest, EventStreamCarriesWatcherEventsAndEndsWithTheServer) {
  fs::create_directories(m_dir / "in");
  auto log = std::make_shared<EventLog>();
  Server& s = server();
  std::thread reader([&s, log] {
    s.client().Get(
        "/api/events", s.with_cookie(),
        [log](const httplib::Response& response) {
          std::lock_guard lock(log->mutex);
          log->content_type = response.get_header_value("Content-Type");
          return true;
        },
        [log](const char* data, std::size_t size) {
          {
            std::lock_guard lock(log->mutex);
            log->text.append(data, size);
          }
          log->grew.notify_all();
          return true;
        });
  });
  // On any way out the server goes, so that the reader's request ends.
  struct EndReader {
    Server& server;
    std::thread& reader;
    ~EndReader() {
      server.process().send_signal(parvex_test::kKillSignal);
      reader.join();
    }
  } end_reader{s, reader};
  ASSERT_TRUE(log->wait_for("\n\n")) << "the stream never opened";
  EXPECT_EQ(log->content_type, "text/event-stream");

  const std::string dir = (m_dir / "in").string();
  // A watcher names a stored recipe (its empty chains change nothing).
  auto saved =
      s.invoke(R"({"cmd":"save_recipe","args":{"recipe":{"id":"1","name":"Web photos","rules":[],)"
               R"("image_ops":[],"file_ops":[],"created_at":"","updated_at":""}}})");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->body, R"({"ok":null})");
  auto started = s.invoke(R"({"cmd":"start_watcher","args":{"directory":")" +
                          parvex_test::json_escaped(dir) + R"(","recipeName":"Web photos"}})");
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->body.starts_with(R"({"ok":")")) << started->body;
  write_text(m_dir / "in" / "a.txt", "x");
  EXPECT_TRUE(log->wait_for(R"(data: {"event":"scheduler-file-created","payload":{"directory":")" +
                            parvex_test::json_escaped(dir) + R"(","path":")" +
                            parvex_test::json_escaped((m_dir / "in" / "a.txt").string()) +
                            R"(","recipe":"Web photos"}})"
                            "\n\n"))
      << log->text;

  // An open stream must not keep the server from ending. (Under Wine the
  // stop cannot be sent from here: see ServeStop.)
#ifndef _WIN32
  s.process().send_signal(SIGTERM);
  EXPECT_EQ(s.process().wait(), 0) << s.process().error_output();
#endif
}

// One page's request for /api/events on a connection of its own, read on
// its own thread until close().
class EventReader {
 public:
  explicit EventReader(const Server& server) : m_client(server.client()) {
    m_thread = std::thread([this, headers = server.with_cookie()] {
      (void)m_client.Get(
          "/api/events", headers,
          [this](const httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            m_status = response.status;
            m_content_type = response.get_header_value("Content-Type");
            return true;
          },
          [this](const char* data, std::size_t size) {
            {
              std::lock_guard lock(m_mutex);
              m_text.append(data, size);
            }
            m_changed.notify_all();
            return true;
          });
      {
        std::lock_guard lock(m_mutex);
        m_ended = true;
      }
      m_changed.notify_all();
    });
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;
  ~EventReader() { close(); }

  // Waits until the stream is open (true) or its request has ended (false).
  bool opened() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 30s, [&] { return connected() || m_ended; });
    return connected();
  }
  // Waits until the request has ended and gives its status and body.
  std::pair<int, std::string> ending() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 30s, [&] { return m_ended; });
    return {m_ended ? m_status : -1, m_text};
  }
  std::string content_type() {
    std::lock_guard lock(m_mutex);
    return m_content_type;
  }
  // Closes the connection, as a page that goes away does.
  void close() {
    m_client.stop();
    if (m_thread.joinable())
      m_thread.join();
  }

 private:
  bool connected() const { return m_status == 200 && m_text.starts_with(": connected\n\n"); }

  httplib::Client m_client;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_status = 0;
  std::string m_content_type;
  std::string m_text;
  bool m_ended = false;
  std::thread m_thread;
};

// Each open stream holds one of the server's threads: past the limit a page
// is told why it gets none, and calls are answered however many are open.
TEST_F(ServeTest, EventStreamsPastTheLimitAreRefusedAndCallsStillAnswer) {
  constexpr int kStreamLimit = 16;  // as the server allows
  const std::string kTooMany = "打开的 Parvex 页面太多（最多 16 个），请关闭一些页面后刷新重试。\n";
  Server& s = server();
  std::vector<std::unique_ptr<EventReader>> pages;
  for (int i = 0; i < kStreamLimit; ++i) {
    pages.push_back(std::make_unique<EventReader>(s));
    ASSERT_TRUE(pages.back()->opened()) << "stream " << i << " did not open";
  }

  EventReader over(s);
  EXPECT_FALSE(over.opened());
  EXPECT_EQ(over.ending(), std::make_pair(503, kTooMany));
  EXPECT_EQ(over.content_type(), "text/plain; charset=utf-8");

  // Several calls at once, each on its own connection, while every stream
  // the server allows is open.
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  std::vector<std::string> replies(8);
  for (std::string& reply : replies) {
    callers.emplace_back([&s, &reply] {
      auto result = s.invoke(R"({"cmd":"get_config"})");
      reply = result ? std::to_string(result->status) + " " + result->body.substr(0, 6) : "failed";
    });
  }
  for (std::thread& caller : callers)
    caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  for (const std::string& reply : replies)
    EXPECT_EQ(reply, R"(200 {"ok":)");

  // A page that goes away gives its place to the next one soon, and only
  // to one.
  pages.front()->close();
  pages.erase(pages.begin());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto next = std::make_unique<EventReader>(s);
  while (!next->opened() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(next->ending().first, 503);
    next = std::make_unique<EventReader>(s);
  }
  ASSERT_TRUE(next->opened()) << "the closed stream's place was not given again";
  EventReader after(s);
  EXPECT_EQ(after.ending(), std::make_pair(503, kTooMany));
}

TEST_F(ServeTest, RelaunchStartsAFreshServerWithANewToken) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the relaunched copy is a new process, which this test cannot stop "
                  "under Wine";
#endif
  Server& s = server();
  // A copy is needed because read_address() overwrites the token.
  const std::string old_token = s.token;
  // The reply may or may not make it out before the server stops.
  (void)s.invoke(R"({"cmd":"shell:relaunch"})");
  // The new server's address arrives as the next line on the same output, and the same process
  // object can still signal and await it. The call also updates port and token, so the requests
  // below reach the new server.
  ASSERT_TRUE(s.read_address()) << s.address_line << s.process().error_output();
  EXPECT_NE(s.token, old_token);

  auto fresh = s.invoke(R"({"cmd":"get_config"})");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  // The old token is tried on the new port, where it must be worth nothing.
  auto stale = s.client().Get("/", {{"Cookie", "parvex_token=" + old_token}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 403);
  s.process().send_signal(SIGTERM);
  EXPECT_EQ(s.process().wait(), 0) << s.process().error_output();
}

TEST(ServeStop, SignalsEndTheServerCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine, Ctrl+Break does not reach another process's console group";
#endif
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    // Each signal gets a new folder, so the exit message found below belongs to this run.
    TempDir dir;
    Server s(dir / "data");
    ASSERT_GT(s.port, 0) << s.address_line;
    // An answered call shows that the server is fully up before the signal is sent.
    auto config = s.invoke(R"({"cmd":"get_config"})");
    ASSERT_TRUE(config);
    s.process().send_signal(signal_number);
    // Waiting here also makes sure that the log is finished before it is read.
    EXPECT_EQ(s.process().wait(), 0) << s.process().error_output();
    std::string log;
    // The log's name contains the date, so whatever files the folder holds are joined and searched
    // together.
    for (const auto& entry : fs::directory_iterator(dir / "data" / "logs"))
      log += read_text(entry.path());
    EXPECT_NE(log.find("INFO parvex_lib: Parvex exited"), std::string::npos) << log;
    // A result that converts to false means that no HTTP answer came back, which is what a closed
    // port gives.
    EXPECT_FALSE(s.client().Get("/", s.with_cookie())) << "still answering after the signal";
  }
}

}  // namespace
}  // namespace parvex_test
