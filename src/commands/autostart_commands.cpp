// Bodies of the start-with-the-system commands.

#include "commands/detail.hpp"

namespace parvex_lib::commands::detail {
Reply enable_autostart(Args& args, Context&) {
  return not_implemented(args.command());
}

Reply disable_autostart(Args& args, Context&) {
  return not_implemented(args.command());
}

Reply is_autostart_enabled(Args& args, Context&) {
  return not_implemented(args.command());
}

}  // namespace parvex_lib::commands::detail
