// Bodies of the folder-watcher commands.

#include "commands/detail.hpp"
#include "watch/watch.hpp"

namespace parvex_lib::commands::detail {

Reply start_watcher(Args& args, Context& ctx) {
  auto directory = TRY_ARG(args.get("directory", json::decode_string));
  auto recipe_name = TRY_ARG(args.get("recipeName", json::decode_string));
  std::string id = watch::start_watcher(ctx.state.scheduler, std::move(directory),
                                        std::move(recipe_name), ctx.events);
  json::Writer w;
  w.string(id);
  return w.take();
}

Reply stop_watcher(Args& args, Context& ctx) {
  auto id = TRY_ARG(args.get("id", json::decode_string));
  watch::stop_watcher(ctx.state.scheduler, id);
  return kNull;
}

Reply list_watchers(Args&, Context& ctx) {
  json::Writer w;
  w.begin_array();
  for (const watch::WatcherRecord& record : watch::list_watchers(ctx.state.scheduler))
    watch::write_record(w, record);
  w.end_array();
  return w.take();
}

}  // namespace parvex_lib::commands::detail
