// The update feed (update::read_feed, as a check reads the fetched
// latest.json): any text gives an offer, no offer or an error with a
// message, for a fixed current version and platform.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/update.hpp"

namespace update = parvex_lib::update;

// A feed is well under a KiB; 64 KiB is far beyond any.
constexpr std::size_t kMaxInput = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput)
    return 0;
  static const update::Settings settings{
      .feed_base = "https://127.0.0.1",
      .public_key = "",
      .current_version = "1.1.0",
      .platform_key = "linux-x86_64",
  };
  auto offer =
      update::read_feed(std::string_view(reinterpret_cast<const char*>(data), size), settings);
  if (!offer) {
    (void)offer.error().display();
    return 0;
  }
  // What is offered is newer than what runs.
  if (*offer && update::compare_versions((*offer)->version, settings.current_version) != 1)
    std::abort();
  return 0;
}
