// Stop signals on Windows: Ctrl+C, Ctrl+Break and closing the console wake
// the thread that stops the server.

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

using windows::Handle;

namespace {

// The event the console handler sets; null while no StopSignals exists.
std::atomic<HANDLE> g_stop_event{nullptr};
// Set once the stopping thread has finished, so that a console that is
// being closed waits for a clean end ("Parvex exited" in the log).
std::atomic<HANDLE> g_stopped_event{nullptr};

// Runs on a thread the system starts for the console event.
BOOL WINAPI on_console_event(DWORD event) {
  HANDLE stop = g_stop_event.load();
  if (stop == nullptr)
    return FALSE;
  SetEvent(stop);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Returning ends the process at once; the system allows a few seconds.
    if (HANDLE stopped = g_stopped_event.load())
      WaitForSingleObject(stopped, 4000);
  }
  return TRUE;
}

}  // namespace

struct StopSignals::State {
  Handle signalled;  // set by the console handler
  Handle woken;      // set by wake()
  Handle stopped;    // set when the object ends
};

StopSignals::StopSignals(std::unique_ptr<State> state) : m_state(std::move(state)) {}

IoResult<std::unique_ptr<StopSignals>> StopSignals::install() {
  auto state = std::make_unique<State>();
  state->signalled = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  state->woken = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  state->stopped = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state->signalled.valid() || !state->woken.valid() || !state->stopped.valid())
    return std::unexpected(windows::last_error());
  HANDLE expected = nullptr;
  if (!g_stop_event.compare_exchange_strong(expected, state->signalled.get()))
    return std::unexpected(windows::error_from_code(ERROR_BUSY));
  g_stopped_event.store(state->stopped.get());
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
    auto error = windows::last_error();
    g_stop_event.store(nullptr);
    g_stopped_event.store(nullptr);
    return std::unexpected(error);
  }
  return std::unique_ptr<StopSignals>(new StopSignals(std::move(state)));
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  g_stop_event.store(nullptr);
  SetEvent(m_state->stopped.get());
  g_stopped_event.store(nullptr);
  // A handler that is still waiting holds the event's handle; let it see
  // the event set before the handle closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

StopCause StopSignals::wait() {
  HANDLE waits[2] = {m_state->signalled.get(), m_state->woken.get()};
  DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  return which == WAIT_OBJECT_0 + 1 ? StopCause::Woken : StopCause::Signal;
}

void StopSignals::wake() {
  SetEvent(m_state->woken.get());
}

// Console events arrive on a thread of their own on Windows, so no thread
// needs to keep them away.
void StopSignals::keep_from_this_thread() {}

}  // namespace parvex_lib::platform
