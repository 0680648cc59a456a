// The Linux parvex without the window: the window front door starts
// parvex-window, the executable beside it that holds GTK and WebKit, in
// this process's place. Nothing else here needs a display.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "shell/desktop/desktop.hpp"

namespace parvex_lib::shell {

namespace {
constexpr const char* kWindowProgram = "parvex-window";
}  // namespace

bool window_is_here() {
  return false;
}

std::string start_window_program(std::span<const std::string_view> args) {
  auto self = platform::executable_path();
  if (!self)
    return "the window program cannot be found: this program's own file is unknown";
  std::string path = (self->parent_path() / kWindowProgram).string();
  std::vector<std::string> owned{path};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  int err = errno;
  return "the window program " + path + " cannot start: " + std::strerror(err);
}

// The window is never shown from here; these keep the front doors linked.
bool desktop_available() {
  return false;
}

std::expected<ShellEnd, std::string> run_desktop(app::SharedState&, platform::SingleInstance&) {
  return std::unexpected(std::string("the window is shown by ") + kWindowProgram);
}

}  // namespace parvex_lib::shell
