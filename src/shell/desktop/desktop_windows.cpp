// The desktop window on Windows is not built yet: starting without a front
// door opens browser mode there, as it does on Linux without a display.

#include "base/base.hpp"
#include "shell/desktop/desktop.hpp"

namespace parvex_lib::shell {

bool desktop_available() { return false; }

ShellEnd run_desktop(app::SharedState&, platform::SingleInstance&) {
  die("run_desktop called where desktop_available() is false");
}

}  // namespace parvex_lib::shell
