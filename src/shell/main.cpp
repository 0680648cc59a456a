#include <iostream>
#include <string_view>
#include <vector>

#include "shell/cli/cli.hpp"

int main(int argc, char** argv) {
  // Requests are read with iostreams and replies written with stdio; the two
  // need not share buffers, and unsynchronised reading is several times faster.
  std::ios::sync_with_stdio(false);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return parvex_lib::shell::run_cli(args);
}
