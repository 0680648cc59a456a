#pragma once

// The system's own texts that results carry, as IoError::display() gives
// them on this system, for building expected results.

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/platform.hpp"

namespace parvex_test {

// "No such file or directory (os error 2)" on Linux; the system's text for
// a file that is not there on Windows.
inline std::string missing_file_text() {
  namespace platform = parvex_lib::platform;
#ifdef _WIN32
  return platform::io_error_from(std::error_code(2, std::system_category())).display();
#else
  return platform::io_error_from_errno(ENOENT).display();
#endif
}

// The system's text for writing where a folder stands: EISDIR on Linux,
// "access denied" on Windows.
inline std::string folder_in_the_way_text() {
  namespace platform = parvex_lib::platform;
#ifdef _WIN32
  return platform::io_error_from(std::error_code(5, std::system_category())).display();
#else
  return platform::io_error_from_errno(EISDIR).display();
#endif
}

}  // namespace parvex_test
