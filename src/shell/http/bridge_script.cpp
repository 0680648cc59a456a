/*
 * Holds the script that gives a browser page window.parvex. The first listen() opens the event
 * stream and later ones share it; each message goes to the callbacks registered under its event
 * name, taken from a copy so that a callback may unsubscribe during delivery. invoke() posts the
 * command as JSON and returns the "ok" value or throws the error text. A stream error also ends
 * its wait, so calls still go out when the stream cannot open, and a page that has not listened
 * does not wait for one.
 */
#include "shell/http/http_parts.hpp"

namespace parvex_lib::shell::http {
namespace {

// Plain JavaScript without a build step. invoke() waits until the event
// stream is open, so an event caused by a call always reaches a listener
// that was registered before the call.
constexpr std::string_view kBridgeScript =
    R"js(// window.parvex for a page served by `parvex serve`.
(() => {
  'use strict';
  const listeners = new Map();  // event name -> Set of callbacks
  let source = null;
  let opened = Promise.resolve();

  function openEvents() {
    source = new EventSource('/api/events');
    opened = new Promise((resolve) => {
      source.addEventListener('open', resolve, { once: true });
      source.addEventListener('error', resolve, { once: true });
    });
    source.onmessage = (message) => {
      let data;
      try { data = JSON.parse(message.data); } catch { return; }
      for (const callback of [...(listeners.get(data.event) ?? [])]) {
        try { callback(data.payload); } catch (e) { console.error(e); }
      }
    };
  }

  async function invoke(cmd, args = {}) {
    await opened;
    let response;
    try {
      response = await fetch('/api/invoke', {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      });
    } catch (e) {
      throw String(e);
    }
    let reply;
    try { reply = await response.json(); } catch { throw `HTTP ${response.status}`; }
    if (reply !== null && typeof reply === 'object' && 'error' in reply) throw String(reply.error);
    if (!response.ok) throw `HTTP ${response.status}`;
    return reply.ok;
  }

  function listen(name, callback) {
    if (source === null) openEvents();
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return () => { listeners.get(name)?.delete(callback); };
  }

  window.parvex = Object.freeze({ mode: 'browser', invoke, listen });
})();
)js";

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view bridge_script() {
  return kBridgeScript;
}

}  // namespace parvex_lib::shell::http
