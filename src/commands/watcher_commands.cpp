// Bodies of the folder-watcher commands.

#include "commands/detail.hpp"
#include "watch/watch.hpp"

namespace parvex_lib::commands::detail {

Reply start_watcher(Context& ctx, std::string directory, std::string recipe_name) {
  std::string id = watch::start_watcher(ctx.state.scheduler, std::move(directory),
                                        std::move(recipe_name), ctx.events);
  json::Writer w;
  w.string(id);
  return w.take();
}

Reply stop_watcher(Context& ctx, std::string id) {
  watch::stop_watcher(ctx.state.scheduler, id);
  return kNull;
}

Reply list_watchers(Context& ctx) {
  json::Writer w;
  w.begin_array();
  for (const watch::WatcherRecord& record : watch::list_watchers(ctx.state.scheduler))
    watch::write_record(w, record);
  w.end_array();
  return w.take();
}

}  // namespace parvex_lib::commands::detail
