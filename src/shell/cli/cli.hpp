#pragma once

// The executable's command line: picks a front door and maps its outcome
// to an exit code.
//
//   parvex [--data-dir DIR] ipc                         JSON lines on stdin/stdout
//   parvex [--data-dir DIR] invoke <command> [<json>]   one command, one reply
//   parvex [--data-dir DIR] apply [--dry-run] <recipe> <path>...
//                                                       a recipe applied to files
//   parvex --help | --version

#include <span>
#include <string_view>

namespace parvex_lib::shell {

// Runs the program for these arguments (without the program name) and
// returns the process exit code.
int run_cli(std::span<const std::string_view> args);

}  // namespace parvex_lib::shell
