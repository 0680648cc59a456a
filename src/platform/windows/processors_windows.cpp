// How many logical processors this process may run on, on Windows.

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

// Every processor group counts, so that a machine with more than 64
// logical processors is used whole.
std::optional<unsigned> logical_processors() {
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0)
    return std::nullopt;
  return static_cast<unsigned>(count);
}

}  // namespace parvex_lib::platform
