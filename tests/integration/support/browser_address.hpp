#pragma once

// The address browser mode prints when it starts, read back by the tests.

#include <optional>
#include <regex>
#include <string>

namespace parvex_test {

struct BrowserAddress {
  int port = 0;
  std::string token;  // 64 hexadecimal digits
};

// The port and token of a line "Parvex: http://127.0.0.1:<port>/?token=<token>";
// nothing for any other line.
inline std::optional<BrowserAddress> browser_address(const std::string& line) {
  static const std::regex kAddress(R"(Parvex: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
  std::smatch match;
  if (!std::regex_match(line, match, kAddress))
    return std::nullopt;
  return BrowserAddress{std::stoi(match[1]), match[2]};
}

}  // namespace parvex_test
