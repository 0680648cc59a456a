/*
 * Answers queued calls on one worker thread. submit() appends under m_mutex and wakes work(),
 * which takes the front call and passes it to run(). answer() asks the shell operations first and
 * then the program's commands, so a shell operation wins a shared name.
 */
#include "shell/host/host.hpp"

namespace parvex_lib::shell {

// m_thread is declared last, so work() starts only after the mutex, condition variable and queue
// exist.
CommandRunner::CommandRunner(app::SharedState& state, EventHub& events, ShellOps& ops)
    : m_context{state, events.sink()}, m_ops(ops), m_thread([this] { work(); }) {}

CommandRunner::~CommandRunner() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void CommandRunner::submit(std::string name, json::Value args, Done done) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(Call{std::move(name), std::move(args), std::move(done)});
  }
  m_wake.notify_one();
}

Reply CommandRunner::run(std::string_view name, const json::Value& args) {
  Reply reply = answer(name, args);
  // A run first puts right what earlier runs left; the page hears of that
  // after the call, and of what start-up put right after its first call.
  announce_recovered_runs(m_context.events);
  return reply;
}

Reply CommandRunner::answer(std::string_view name, const json::Value& args) {
  static const json::Value kNoArgs(json::Object{});
  const json::Value& object = args.is_object() ? args : kNoArgs;
  if (auto reply = m_ops.handle(name, object))
    return std::move(*reply);
  if (auto reply = commands::dispatch(name, object, m_context))
    return std::move(*reply);
  return std::unexpected("command " + std::string(name) + " not found");
}

void CommandRunner::work() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      // Tested before the queue is touched, so queued calls are dropped without their `done` being
      // called.
      if (m_stopping)
        return;
      call = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Outside the lock, so submit() does not wait for a running call.
    call.done(run(call.name, call.args));
  }
}

}  // namespace parvex_lib::shell
