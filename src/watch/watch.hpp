#pragma once

// Folder watchers: each announces the files created directly in one folder.
//
// NOTE: only the shapes live here so far; the watcher threads come with the
// watchers' own work. Until then the list stays empty and the watcher
// commands answer that they are not implemented.

#include <string>
#include <vector>

#include "base/base.hpp"

namespace parvex_lib::watch {

struct WatcherRecord {
  std::string id;
  std::string directory;
  std::string recipe_name;
  bool active = true;
};

using SchedulerState = Guarded<std::vector<WatcherRecord>>;

}  // namespace parvex_lib::watch
