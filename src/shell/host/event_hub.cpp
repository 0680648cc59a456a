#include "shell/host/host.hpp"

namespace parvex_lib::shell {

EventHub::EventHub() : m_listeners(std::make_shared<Listeners>()) {}

EventHub::~EventHub() {
  std::lock_guard lock(m_listeners->mutex);
  m_listeners->by_id.clear();
}

int EventHub::subscribe(Listener listener) {
  std::lock_guard lock(m_listeners->mutex);
  int id = m_listeners->next_id++;
  m_listeners->by_id.emplace(id, std::move(listener));
  return id;
}

void EventHub::unsubscribe(int id) {
  std::lock_guard lock(m_listeners->mutex);
  m_listeners->by_id.erase(id);
}

void EventHub::emit(std::string_view name, const json::Value& payload) {
  emit_to(*m_listeners, name, payload);
}

void EventHub::emit_to(Listeners& listeners, std::string_view name, const json::Value& payload) {
  std::string line = event_json(name, payload);
  // Listeners only queue the line for their page, so calling them under the
  // lock keeps an unsubscribed listener from being called afterwards.
  std::lock_guard lock(listeners.mutex);
  for (auto& [id, listener] : listeners.by_id)
    listener(line);
}

commands::EventSink EventHub::sink() {
  return [listeners = m_listeners](std::string_view name, const json::Value& payload) {
    emit_to(*listeners, name, payload);
  };
}

}  // namespace parvex_lib::shell
