/*
 * Routes a message by its text: the hand-over constant must match exactly, "show" need only be a
 * prefix, others are ignored.
 */
#include "shell/host/host.hpp"
#include "undo/handoff.hpp"

namespace parvex_lib::shell {

void on_instance_message(app::SharedState& state, std::string_view message,
                         const std::function<void()>& show) {
  if (message == undo::kHandoffMessage)
    undo::take_handed_over(state.undo);
  else if (message.starts_with("show"))
    show();
}

}  // namespace parvex_lib::shell
