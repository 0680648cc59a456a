// The executable that shows the window itself: parvex-window on Linux,
// parvex.exe on Windows.

#include "shell/desktop/desktop.hpp"

namespace parvex_lib::shell {

bool window_is_here() {
  return true;
}

std::string start_window_program(std::span<const std::string_view>) {
  return "this program is the window program";
}

}  // namespace parvex_lib::shell
