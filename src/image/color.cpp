// The colour parser shared by the border and the text watermark.

#include "image/transforms.hpp"

#include <optional>

namespace parvex_lib::image {
namespace {

// The colour used when the text is too short to hold three pairs.
constexpr Rgba kFallback{255, 255, 255, 128};
// The value of a channel whose pair is not a hex number.
constexpr std::uint8_t kBadPair = 255;

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return std::nullopt;
}

// Reads two bytes as an unsigned 8-bit hex number. A leading '+' is allowed,
// so "+F" is 15; a byte of a multi-byte character is simply not a digit.
std::uint8_t read_pair(std::string_view pair) {
  std::string_view digits = pair;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
  }
  int value = 0;
  for (char c : digits) {
    std::optional<int> d = hex_digit(c);
    if (!d) {
      return kBadPair;
    }
    value = value * 16 + *d;
  }
  return digits.empty() ? kBadPair : static_cast<std::uint8_t>(value);
}

}  // namespace

Rgba parse_color(std::string_view text) {
  std::size_t first = text.find_first_not_of('#');
  std::string_view rest = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  if (rest.size() < 6) {
    return kFallback;
  }
  Rgba color;
  color.r = read_pair(rest.substr(0, 2));
  color.g = read_pair(rest.substr(2, 2));
  color.b = read_pair(rest.substr(4, 2));
  color.a = rest.size() >= 8 ? read_pair(rest.substr(6, 2)) : 255;
  return color;
}

}  // namespace parvex_lib::image
