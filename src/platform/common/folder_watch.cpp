// The part of a folder watch that each system's watch gives alike, on top
// of its wait_for_changes(), and the pieces both use to find again what an
// overflow of the system's queue lost.

#include "platform/platform.hpp"

#include <functional>

namespace parvex_lib::platform {

std::optional<std::vector<fs::path>> FolderWatch::wait_for_added() {
  std::vector<fs::path> added;
  while (added.empty()) {
    auto changes = wait_for_changes(std::nullopt);
    if (!changes)
      return std::nullopt;
    added = std::move(changes->added);
  }
  return added;
}

namespace {

// The names in `dir`, in listing order; none when it cannot be listed.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (auto entries = list_folder(dir, Links::Keep)) {
    for (FolderEntry& entry : *entries)
      names.push_back(std::move(entry.name));
  }
  return names;
}

std::uint64_t digest_of(const std::string& name) {
  return std::hash<std::string>{}(name);
}

}  // namespace

void FolderNames::reset(const fs::path& dir) {
  m_names.clear();
  for (const std::string& name : names_in(dir))
    m_names.insert(digest_of(name));
}

bool FolderNames::add(const std::string& name) {
  return m_names.insert(digest_of(name)).second;
}

void FolderNames::remove(const std::string& name) {
  m_names.erase(digest_of(name));
}

std::vector<std::string> FolderNames::rescan(const fs::path& dir) {
  std::vector<std::string> listed = names_in(dir);
  std::unordered_set<std::uint64_t> now;
  std::vector<std::string> unseen;
  for (std::string& name : listed) {
    const std::uint64_t digest = digest_of(name);
    now.insert(digest);
    if (!m_names.contains(digest))
      unseen.push_back(std::move(name));
  }
  m_names = std::move(now);
  return unseen;
}

bool unchanged_long_enough(const fs::path& dir, UnseenFile& file,
                           std::chrono::steady_clock::time_point now) {
  auto stat = stat_following_links(dir / path_from_utf8(file.name));
  if (!stat)
    return false;
  if (!file.last || file.last->size != stat->size || file.last->modified != stat->modified) {
    file.last = *stat;
    file.unchanged_since = now;
    return false;
  }
  return now - file.unchanged_since >= kSettleInterval;
}

}  // namespace parvex_lib::platform
