/*
 * Holds the JavaScript that gives a browser page window.parvex, and hands it out as text. listen()
 * files a callback under an event name and opens the EventSource on first use; invoke() awaits
 * `opened`, posts {cmd, args} to /api/invoke, and returns the reply's "ok" or throws its "error"
 * as a string. Both work on the shared `source`, `opened` and `refusal`. openEvents() replaces
 * `opened` each time, and that promise resolves after a failure too, so a refusal reaches invoke()
 * through `refusal` and not as a rejection. Messages are dispatched by their "event" name.
 */
#include "shell/http/http_parts.hpp"

namespace parvex_lib::shell::http {
namespace {

// Plain JavaScript without a build step. invoke() waits until the event
// stream is open, so an event caused by a call always reaches a listener
// that was registered before the call. A stream the server turns away
// (too many pages open) puts the server's text over the page.
constexpr std::string_view kBridgeScript =
    R"js(// window.parvex for a page served by `parvex serve`.
(() => {
  'use strict';
  const listeners = new Map();  // event name -> Set of callbacks
  let source = null;
  let opened = Promise.resolve();
  let refusal = null;  // why the server turned the event stream away

  function openEvents() {
    const current = new EventSource('/api/events');
    source = current;
    refusal = null;
    opened = new Promise((resolve) => {
      current.addEventListener('open', () => { hideRefusal(); resolve(); }, { once: true });
      current.addEventListener('error', () => {
        // A stream that the server answers with an error status is closed
        // for good (the browser tries a dropped one again by itself).
        if (current.readyState !== EventSource.CLOSED) return resolve();
        refusalOf().then((text) => {
          refusal = text;
          if (text !== null) showRefusal(text);
          resolve();
        });
      }, { once: true });
    });
    current.onmessage = (message) => {
      let data;
      try { data = JSON.parse(message.data); } catch { return; }
      for (const callback of [...(listeners.get(data.event) ?? [])]) {
        try { callback(data.payload); } catch (e) { console.error(e); }
      }
    };
  }

  // Asks once more for the stream that was turned away, to read why: the
  // server's text, or null when it is open now (a page has closed since),
  // which the next call takes up.
  async function refusalOf() {
    const stop = new AbortController();
    try {
      const response = await fetch('/api/events', { credentials: 'same-origin', signal: stop.signal });
      if (response.ok) return null;
      return (await response.text()).trim() || `HTTP ${response.status}`;
    } catch (e) {
      return String(e);
    } finally {
      stop.abort();
    }
  }

  // Shows why this page has no event stream over everything else on it.
  function showRefusal(text) {
    let note = document.getElementById('parvex-refusal');
    if (note === null) {
      note = document.createElement('div');
      note.id = 'parvex-refusal';
      note.setAttribute('role', 'alert');
      Object.assign(note.style, {
        position: 'fixed', top: '0', left: '0', right: '0', zIndex: '2147483647',
        padding: '12px 16px', background: '#b3261e', color: '#fff',
        font: '15px system-ui, sans-serif', textAlign: 'center',
      });
      (document.body ?? document.documentElement).append(note);
    }
    note.textContent = text;
  }

  function hideRefusal() {
    document.getElementById('parvex-refusal')?.remove();
  }

  // A page without its event stream would miss the events its calls
  // cause, so while the server turns the stream away every call fails with
  // the server's reason; each call first asks for the stream again.
  async function invoke(cmd, args = {}) {
    if (source !== null && source.readyState === EventSource.CLOSED) openEvents();
    await opened;
    if (refusal !== null) throw refusal;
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

// The view points at a string literal, so it stays valid for the whole run. In the script, a page
// that has not called listen() has no stream, and its calls go out at once because `opened` starts
// resolved. A stream that merely dropped also resolves `opened`, so calls are not held up while
// the browser reconnects; only a CLOSED one is reopened by the next invoke(). Dispatch walks a
// copy of the callback set, so a callback may unsubscribe itself meanwhile, and one that throws is
// logged without stopping the others.
std::string_view bridge_script() {
  return kBridgeScript;
}

}  // namespace parvex_lib::shell::http
