#include <algorithm>
#include <chrono>

#include "shell/http/http_parts.hpp"

namespace parvex_lib::shell::http {
namespace {

// A comment line this often keeps proxies and the browser from closing an
// idle stream, and finds out that a page has gone.
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);

// Sent first, so that a reader knows the stream is subscribed.
constexpr std::string_view kOpening = ": connected\n\n";
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

bool write(httplib::DataSink& sink, std::string_view text) {
  return sink.write(text.data(), text.size());
}

}  // namespace

void EventStreams::attach(httplib::Response& response) {
  auto client = std::make_shared<Client>();
  client->lines.emplace_back(kOpening);
  {
    std::lock_guard lock(m_mutex);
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
      [this, id](bool) { m_hub.unsubscribe(id); });
}

// Waits for the next lines (or the keep-alive interval) and writes them;
// false ends the stream.
bool EventStreams::send_next(Client& client, httplib::DataSink& sink) {
  std::unique_lock lock(client.mutex);
  client.wake.wait_for(lock, kKeepAliveInterval,
                       [&] { return client.stopped || !client.lines.empty(); });
  if (client.stopped)
    return false;
  if (client.lines.empty()) {
    lock.unlock();
    return write(sink, kKeepAlive);
  }
  std::deque<std::string> lines = std::move(client.lines);
  client.lines.clear();
  lock.unlock();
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
