// watchers.json, the kept watchers, as start reads it before it restarts
// them (watchers::read_kept; restore_kept_watchers would then start a
// thread on each folder named, so only the reading is fuzzed): any bytes
// give a list, empty when the file does not read.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/private_folder.hpp"
#include "watchers/kept.hpp"

namespace watchers = parvex_lib::watchers;

// A kept list is a few hundred bytes; 64 KiB is far beyond any.
constexpr std::size_t kMaxInput = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput)
    return 0;
  const auto file = parvex_fuzz::private_folder("watchers_file") / "watchers.json";
  parvex_fuzz::write_bytes(file, std::string_view(reinterpret_cast<const char*>(data), size));
  (void)watchers::read_kept(file);
  return 0;
}
