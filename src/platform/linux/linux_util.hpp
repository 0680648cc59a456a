#pragma once

// What the Linux side of the seam shares.

#include <string_view>

#include "platform/platform.hpp"

namespace parvex_lib::platform::posix {

// Writes all of `bytes` to the descriptor `fd`, going on after an
// interrupted or short write; the system's error when a write fails.
IoResult<void> write_all(int fd, std::string_view bytes);

}  // namespace parvex_lib::platform::posix
