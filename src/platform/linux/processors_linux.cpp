// How many logical processors this process may run on, on Linux.

#include <sched.h>

#include <thread>

#include "platform/platform.hpp"

namespace parvex_lib::platform {

std::optional<unsigned> logical_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0)
      return static_cast<unsigned>(count);
  }
  unsigned reported = std::thread::hardware_concurrency();
  if (reported == 0)
    return std::nullopt;
  return reported;
}

}  // namespace parvex_lib::platform
