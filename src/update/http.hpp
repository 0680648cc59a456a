#pragma once

// Fetching over HTTP(S) for the updater. Private to src/update.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/base.hpp"
#include "update/update.hpp"

namespace parvex_lib::update::detail {

// What is being fetched: how it is named in error messages and how large it
// may be.
struct FetchTarget {
  std::string_view failure_prefix;  // "无法获取升级信息"
  std::uint64_t max_bytes;
  std::string_view limit_text;  // "1 MiB"
};

// Refuses any address that is not https, except plain http to the loopback
// host (127.0.0.1, [::1], localhost), which tests use.
AppResult<void> check_address(std::string_view url);

// Fetches `url` into memory after check_address() allows it. Redirects are
// followed to https addresses only. `events` (may be null) hears the
// announced length once and then every received chunk.
AppResult<std::string> fetch(std::string_view url, const FetchTarget& target,
                             const DownloadEvents* events);

}  // namespace parvex_lib::update::detail
