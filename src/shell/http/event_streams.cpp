#include <algorithm>
#include <chrono>

#include "shell/http/http_parts.hpp"

namespace parvex_lib::shell::http {
namespace {

// A comment line this often keeps proxies and the browser from closing an
// idle stream.
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// How often an idle stream looks whether its page has closed the
// connection, so that its worker and its place are free again soon.
constexpr auto kGoneCheckInterval = std::chrono::milliseconds(200);

// Sent first, so that a reader knows the stream is subscribed.
constexpr std::string_view kOpening = ": connected\n\n";
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

bool write(httplib::DataSink& sink, std::string_view text) {
  return sink.write(text.data(), text.size());
}

}  // namespace

bool EventStreams::attach(httplib::Response& response) {
  auto client = std::make_shared<Client>();
  client->lines.emplace_back(kOpening);
  {
    std::lock_guard lock(m_mutex);
    if (m_open >= m_max_open)
      return false;
    ++m_open;
    client->stopped = m_stopped;
    std::erase_if(m_clients, [](const std::weak_ptr<Client>& c) { return c.expired(); });
    m_clients.push_back(client);
  }
  int id = m_hub.subscribe([client](const std::string& line) {
    {
      std::lock_guard lock(client->mutex);
      client->lines.push_back("data: " + line + "\n\n");
    }
    client->wake.notify_one();
  });
  response.set_chunked_content_provider(
      "text/event-stream",
      [client](std::size_t, httplib::DataSink& sink) { return send_next(*client, sink); },
      [this, id](bool) { release(id); });
  return true;
}

// Runs when a stream's response is done with, however it ended.
void EventStreams::release(int subscription) {
  m_hub.unsubscribe(subscription);
  std::lock_guard lock(m_mutex);
  --m_open;
}

// Waits a little for the next lines and writes them, or a keep-alive line
// when the stream has been quiet for its interval; false ends the stream,
// as does a page that has closed the connection.
bool EventStreams::send_next(Client& client, httplib::DataSink& sink) {
  std::unique_lock lock(client.mutex);
  client.wake.wait_for(lock, kGoneCheckInterval,
                       [&] { return client.stopped || !client.lines.empty(); });
  if (client.stopped)
    return false;
  const auto now = std::chrono::steady_clock::now();
  std::deque<std::string> lines = std::move(client.lines);
  client.lines.clear();
  if (lines.empty() && now - client.last_write >= kKeepAliveInterval)
    lines.emplace_back(kKeepAlive);
  if (!lines.empty())
    client.last_write = now;
  lock.unlock();
  if (lines.empty())
    return sink.is_writable();
  return std::ranges::all_of(lines, [&](const std::string& line) { return write(sink, line); });
}

void EventStreams::stop() {
  std::lock_guard lock(m_mutex);
  m_stopped = true;
  for (const std::weak_ptr<Client>& weak : m_clients) {
    if (auto client = weak.lock()) {
      {
        std::lock_guard client_lock(client->mutex);
        client->stopped = true;
      }
      client->wake.notify_one();
    }
  }
}

}  // namespace parvex_lib::shell::http
