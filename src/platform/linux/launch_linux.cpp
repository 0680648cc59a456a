// Starting programs on Linux: the user's default program for an address
// (xdg-open), and this program again in place of the running one.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.hpp"

extern char** environ;

namespace parvex_lib::platform {
namespace {

bool is_openable_address(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://") ||
         address.starts_with("mailto:");
}

// xdg-open returns as soon as the program it chose has started, so
// waiting for it does not wait for the browser.
IoResult<void> spawn_and_wait(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0)
    return std::unexpected(io_error_from_errno(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(IoError{0, "xdg-open failed"});
  return {};
}

}  // namespace

IoResult<void> open_address(std::string_view address) {
  if (!is_openable_address(address))
    return std::unexpected(IoError{EINVAL, "not a web or mail address"});
  return spawn_and_wait({"xdg-open", std::string(address)});
}

IoError restart_process(std::span<const std::string_view> args) {
  auto exe = executable_path();
  if (!exe)
    return IoError{ENOENT, "the program file cannot be found"};
  std::vector<std::string> owned{exe->string()};
  for (std::string_view a : args)
    owned.emplace_back(a);
  std::vector<char*> argv;
  for (std::string& a : owned)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  return io_error_from_errno(errno);
}

}  // namespace parvex_lib::platform
