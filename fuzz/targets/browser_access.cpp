// Browser mode's access check (http::check_access) on a request whose
// parts come from the input, one per line: first "<method> <target>" (the
// target's path and query read as the HTTP library reads them), then
// "<name>: <value>" header lines, any number and in any letter case. The
// gate is fixed. Whatever the parts, a request that comes in carries
// exactly the gate's Host, and its Origin when it sends any.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/http/http_parts.hpp"

namespace http = parvex_lib::shell::http;

// Browser mode's request headers are well under 64 KiB.
constexpr std::size_t kMaxInput = 64 * 1024;

namespace {

const http::Gate kGate{
    .token = "3f6c2a9e0b17d4c58e2f9a6b1c7d3e40f5a8b2c6d9e1f4a7b0c3d6e9f2a5b8c1",
    .host = "127.0.0.1:8390",
    .origin = "http://127.0.0.1:8390",
};

// The method, path and query of a request line's first part.
void read_request_line(std::string_view line, httplib::Request& request) {
  const std::size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  if (space == std::string_view::npos)
    return;
  std::string_view target = line.substr(space + 1);
  const std::size_t question = target.find('?');
  request.path = httplib::detail::decode_url(std::string(target.substr(0, question)), false);
  if (question != std::string_view::npos && question + 1 < target.size())
    httplib::detail::parse_query_text(std::string(target.substr(question + 1)), request.params);
}

void read_header_line(std::string_view line, httplib::Request& request) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ')
    value.remove_prefix(1);
  request.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
}

bool has_only(const httplib::Request& request, const char* name, const std::string& value) {
  return request.get_header_value_count(name) == 1 && request.get_header_value(name) == value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput)
    return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  httplib::Request request;
  bool first = true;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (first)
      read_request_line(line, request);
    else
      read_header_line(line, request);
    first = false;
  }
  if (http::check_access(kGate, request) == http::Access::Refused)
    return 0;
  const bool origin_right =
      !request.has_header("Origin") || has_only(request, "Origin", kGate.origin);
  if (!has_only(request, "Host", kGate.host) || !origin_right)
    std::abort();
  return 0;
}
