#include "shell/host/host.hpp"
#include "undo/journal.hpp"

namespace parvex_lib::shell {

void announce_recovered_runs(const commands::EventSink& events) {
  if (!events)
    return;
  for (const undo::RecoveredRun& run : undo::take_recovery_notices()) {
    json::Writer w;
    undo::write_recovered_run(w, run);
    // Read back into a value, as events carry one; the writer's text always
    // parses, so nothing is lost here.
    if (auto payload = json::parse(w.text()))
      events(kRunRecoveredEvent, *payload);
  }
}

std::string take_recovered_runs_json() {
  json::Writer w;
  w.begin_array();
  for (const undo::RecoveredRun& run : undo::take_recovery_notices())
    undo::write_recovered_run(w, run);
  w.end_array();
  return w.take();
}

}  // namespace parvex_lib::shell
