// Date format descriptions (metadata::format_date, the language of the
// Date rename rule and of the date folders of a sort). The input's first
// 8 bytes are the time in seconds since 1970 (any 64-bit value: file times
// are whatever the system holds), the next 4 the nanosecond (taken modulo
// 10^9), the rest the description. Any description gives a text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "metadata/metadata.hpp"

namespace metadata = parvex_lib::metadata;

// Descriptions are tens of bytes; 4 KiB is far beyond any a user types.
constexpr std::size_t kMaxInput = 4 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12 || size > kMaxInput)
    return 0;
  std::int64_t seconds = 0;
  std::uint32_t nanosecond = 0;
  std::memcpy(&seconds, data, sizeof seconds);
  std::memcpy(&nanosecond, data + 8, sizeof nanosecond);
  const std::string_view format(reinterpret_cast<const char*>(data + 12), size - 12);
  (void)metadata::format_date(format, std::chrono::sys_seconds(std::chrono::seconds(seconds)),
                              nanosecond % 1000000000);
  return 0;
}
