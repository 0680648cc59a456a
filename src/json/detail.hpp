#pragma once

// Pieces the reader and the writer share. Private to src/json.

#include <string_view>

namespace parvex_lib::json::detail {

// The two-character escape that JSON text and the reader's messages both
// write for a quote, a backslash, a line feed, a carriage return or a tab;
// empty for any other character.
constexpr std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

}  // namespace parvex_lib::json::detail
