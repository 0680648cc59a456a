// Bodies of the folder-watcher commands.

#include "commands/detail.hpp"

namespace parvex_lib::commands::detail {
Reply start_watcher(Args& args, Context&) {
  TRY_ARG(args.get("directory", json::decode_string));
  TRY_ARG(args.get("recipeName", json::decode_string));
  return not_implemented(args.command());
}

Reply stop_watcher(Args& args, Context&) {
  TRY_ARG(args.get("id", json::decode_string));
  return not_implemented(args.command());
}

Reply list_watchers(Args& args, Context&) {
  return not_implemented(args.command());
}

}  // namespace parvex_lib::commands::detail
