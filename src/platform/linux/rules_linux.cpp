// The rename engine's services on Linux.

#include "platform/platform.hpp"

namespace parvex_lib::platform {

// Linux file systems take every name that has no "/" and no NUL, and
// those the rename engine refuses on every platform.
bool is_reserved_file_name(std::string_view) {
  return false;
}

}  // namespace parvex_lib::platform
