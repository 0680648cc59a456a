// The part of a folder watch that each system's watch gives alike, on top
// of its wait_for_changes().

#include "platform/platform.hpp"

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

}  // namespace parvex_lib::platform
