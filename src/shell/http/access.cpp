#include <sodium.h>

#include "shell/http/http_parts.hpp"

namespace parvex_lib::shell::http {
namespace {

// Compares in constant time, so the answer's timing tells nothing about
// how much of a guessed token was right.
bool is_token(std::string_view given, std::string_view token) {
  return !token.empty() && given.size() == token.size() &&
         sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// The value of cookie `name` in a "Cookie: a=1; b=2" header; empty when
// it is not there.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view pair = trimmed(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name)
      return pair.substr(equals + 1);
  }
  return {};
}

// A single header of exactly this value.
bool has_only(const httplib::Request& request, const char* name, std::string_view value) {
  return request.get_header_value_count(name) == 1 && request.get_header_value(name) == value;
}

bool carries_token(const httplib::Request& request, std::string_view token) {
  std::string cookies = request.get_header_value("Cookie");
  std::string header = request.get_header_value(std::string(kTokenHeader));
  return is_token(cookie_value(cookies, kTokenCookie), token) || is_token(header, token);
}

}  // namespace

Access check_access(const Gate& gate, const httplib::Request& request) {
  // A page of another site that the user visits can make the browser send
  // requests here; its Origin (or a rebound host name) gives it away.
  if (!has_only(request, "Host", gate.host))
    return Access::Refused;
  if (request.has_header("Origin") && !has_only(request, "Origin", gate.origin))
    return Access::Refused;
  if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
    bool right = request.get_param_value_count("token") == 1 &&
                 is_token(request.get_param_value("token"), gate.token);
    return right ? Access::HandOverCookie : Access::Refused;
  }
  return carries_token(request, gate.token) ? Access::Allowed : Access::Refused;
}

}  // namespace parvex_lib::shell::http
