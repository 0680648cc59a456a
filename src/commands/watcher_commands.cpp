// Bodies of the folder-watcher commands.

#include "commands/detail.hpp"
#include "watchers/watchers.hpp"

namespace parvex_lib::commands::detail {

// The reply is the id as a JSON string. The keep flag is false when the caller leaves it out,
// which selects Keep::No.
Reply start_watcher(Context& ctx, std::string directory, std::string recipe_name, bool keep) {
  auto id = watchers::start_watcher(ctx.state.watchers, app::watcher_needs(ctx.state, ctx.events),
                                    {std::move(directory), std::move(recipe_name),
                                     keep ? watchers::Keep::Yes : watchers::Keep::No});
  if (!id)
    return failure(id.error());
  json::Writer w;
  w.string(*id);
  return w.take();
}

// Passes the path of the kept-watchers file along with the id. The reply is null for any id, so it
// does not tell whether a watcher was stopped.
Reply stop_watcher(Context& ctx, std::string id) {
  watchers::stop_watcher(ctx.state.watchers, app::data_file_path(app::kKeptWatchersFile), id);
  return kNull;
}

Reply list_watchers(Context& ctx) {
  json::Writer w;
  w.begin_array();
  for (const watchers::WatcherRecord& record : watchers::list_watchers(ctx.state.watchers))
    watchers::write_record(w, record);
  w.end_array();
  return w.take();
}

}  // namespace parvex_lib::commands::detail
