// The kept file of the watchers that last ("watchers.json").

#include "watchers/kept.hpp"

#include <algorithm>

#include "diagnostics/diagnostics.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::watchers {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "parvex_lib::watchers";

void warn(const std::string& text) {
  diagnostics::log(diagnostics::Level::Warn, kTarget, text);
}

// One entry, or nothing when it lacks a member or has one of another type.
std::optional<KeptWatcher> read_entry(const json::Value& v) {
  if (!v.is_object())
    return std::nullopt;
  KeptWatcher kept;
  // Each key is paired with the address of the string it fills, so one loop checks and copies all
  // three. Other members of the entry are ignored, and an empty string is accepted, as a watcher
  // that only announces has an empty recipe_name.
  for (auto [key, member] : {std::pair{"id", &kept.id}, std::pair{"directory", &kept.directory},
                             std::pair{"recipe_name", &kept.recipe_name}}) {
    const json::Value* found = v.find(key);
    if (found == nullptr || !found->is_string())
      return std::nullopt;
    *member = found->as_string();
  }
  return kept;
}

std::string file_text(const std::vector<KeptWatcher>& kept) {
  json::Writer w(json::Layout::Indented);
  // An empty list is written as an empty array; the file is not deleted when its last watcher
  // goes.
  w.begin_array();
  for (const KeptWatcher& k : kept) {
    w.begin_object();
    w.member("id", k.id);
    w.member("directory", k.directory);
    w.member("recipe_name", k.recipe_name);
    w.end_object();
  }
  w.end_array();
  return w.take() + "\n";
}

void write_kept(const fs::path& file, const std::vector<KeptWatcher>& kept) {
  // The folder may not exist yet when the first watcher is kept. The write is tried only if this
  // succeeds, and an error from either step reaches the same warning.
  auto written = platform::create_directories(file.parent_path());
  if (written)
    written = platform::write_file_replacing(file, file_text(kept));
  if (!written)
    warn("cannot write " + platform::path_to_utf8(file) + ": " + written.error().display());
}

}  // namespace

std::vector<KeptWatcher> read_kept(const fs::path& file) {
  // A missing file is the normal state before any watcher has been kept, so it returns without the
  // warning that a failed read gives.
  if (platform::entry_kind(file, platform::Links::Follow) == platform::EntryKind::Missing)
    return {};
  auto text = platform::read_file(file);
  if (!text) {
    warn("cannot read " + platform::path_to_utf8(file) + ": " + text.error().display());
    return {};
  }
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) {
    warn(platform::path_to_utf8(file) + " is not a list of watchers");
    return {};
  }
  std::vector<KeptWatcher> kept;
  for (const json::Value& entry : parsed->as_array()) {
    // A bad entry costs only itself; the entries after it are still read.
    if (auto k = read_entry(entry))
      kept.push_back(std::move(*k));
    else
      warn("skipped an entry of " + platform::path_to_utf8(file) + " that does not read");
  }
  return kept;
}

// The whole file is rewritten from what read_kept() returned, so anything it skipped is not
// carried over. No check for an equal id is made here.
void add_kept(const fs::path& file, const KeptWatcher& watcher) {
  std::vector<KeptWatcher> kept = read_kept(file);
  kept.push_back(watcher);
  write_kept(file, kept);
}

void remove_kept(const fs::path& file, std::string_view id) {
  std::vector<KeptWatcher> kept = read_kept(file);
  auto removed = std::erase_if(kept, [&](const KeptWatcher& k) { return k.id == id; });
  // An id that is not listed causes no write, so stopping a watcher that was never kept neither
  // touches nor creates the file.
  if (removed > 0)
    write_kept(file, kept);
}

}  // namespace parvex_lib::watchers
