#pragma once

// The kept file: the watchers that last beyond the process, as a JSON
// array of {"id","directory","recipe_name"}, indented by two spaces.
// Private to src/watchers; callers hold the list's lock while they change
// it, so that two changes never interleave.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parvex_lib::watchers {

struct KeptWatcher {
  std::string id;
  std::string directory;
  std::string recipe_name;
};

// The kept watchers; none when the file is missing. A file that does not
// read is logged and counts as empty; entries that do not read are skipped.
std::vector<KeptWatcher> read_kept(const std::filesystem::path& file);

// Appends `watcher` to the file; a failure to write is logged.
void add_kept(const std::filesystem::path& file, const KeptWatcher& watcher);

// Removes every entry of `id` from the file; a failure to write is logged.
void remove_kept(const std::filesystem::path& file, std::string_view id);

}  // namespace parvex_lib::watchers
