#pragma once

// Texts put into the JSON of requests and expected replies, escaped as the
// program's own writer escapes them (a Windows path's backslashes, quotes).

#include <string>
#include <string_view>

#include "json/json.hpp"

namespace parvex_test {

// `text` as a JSON string, quotes included. (Not `quoted`: for a std::string
// argument, argument-dependent lookup would prefer std::quoted.)
inline std::string json_quoted(std::string_view text) {
  std::string out;
  parvex_lib::json::append_quoted(out, text);
  return out;
}

}  // namespace parvex_test
