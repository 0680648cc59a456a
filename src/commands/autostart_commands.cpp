// Bodies of the start-with-the-system commands.

#include "autostart/autostart.hpp"
#include "commands/detail.hpp"

namespace parvex_lib::commands::detail {

// On success the reply is the JSON text null; on failure it is the error's displayed text.
Reply enable_autostart(Context&) {
  auto enabled = autostart::enable_autostart();
  if (!enabled)
    return failure(enabled.error());
  return kNull;
}

Reply disable_autostart(Context&) {
  auto disabled = autostart::disable_autostart();
  if (!disabled)
    return failure(disabled.error());
  return kNull;
}

// Has no error reply: when the executable's path cannot be determined, the answer is false.
Reply is_autostart_enabled(Context&) {
  return std::string(autostart::is_autostart_enabled() ? "true" : "false");
}

}  // namespace parvex_lib::commands::detail
