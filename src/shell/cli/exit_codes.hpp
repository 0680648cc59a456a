#pragma once

// The exit codes of the command-line modes.

namespace parvex_lib::shell {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the work failed, in whole or for some files
inline constexpr int kExitUsage = 2;   // the command line could not be read

}  // namespace parvex_lib::shell
