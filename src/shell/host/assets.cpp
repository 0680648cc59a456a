/*
 * Finds the embedded file for a request path by linear search, after cutting "/a.js?v=1" to
 * "/a.js"; null when none matches.
 */
#include <algorithm>

#include "shell/host/host.hpp"

namespace parvex_lib::shell {

const Asset* find_asset(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/")
    path = "/index.html";
  auto assets = embedded_assets();
  auto it = std::ranges::find(assets, path, &Asset::path);
  return it != assets.end() ? &*it : nullptr;
}

}  // namespace parvex_lib::shell
