#include <string_view>
#include <vector>

#include "shell/cli/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return parvex_lib::shell::run_cli(args);
}
