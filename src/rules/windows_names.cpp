// Names that Windows refuses, checked on every system.

#include <algorithm>
#include <array>

#include "rules/rules.hpp"

namespace parvex_lib::rules {
namespace {

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

bool is_device_name(std::string_view stem) {
  constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::ranges::any_of(kPlain,
                          [&](std::string_view d) { return equals_ignoring_case(stem, d); }))
    return true;
  // COM1-COM9 and LPT1-LPT9.
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9')
    return false;
  return equals_ignoring_case(stem.substr(0, 3), "COM") ||
         equals_ignoring_case(stem.substr(0, 3), "LPT");
}

}  // namespace

bool is_windows_reserved_name(std::string_view name) {
  if (name.empty())
    return false;
  if (name.back() == '.' || name.back() == ' ')
    return true;
  // A device name stays one with any extension: "nul.txt", "com1.tar.gz".
  return is_device_name(name.substr(0, name.find('.')));
}

}  // namespace parvex_lib::rules
