#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "shell/cli/cli.hpp"

int main(int argc, char** argv) {
  namespace platform = parvex_lib::platform;
  // Requests are read with iostreams and replies written with stdio; the two
  // need not share buffers, and unsynchronised reading is several times faster.
  std::ios::sync_with_stdio(false);
  platform::use_binary_standard_streams();
  std::vector<std::string> owned = platform::process_arguments(argc, argv);
  std::vector<std::string_view> args(owned.begin(), owned.end());
  return parvex_lib::shell::run_cli(args);
}
