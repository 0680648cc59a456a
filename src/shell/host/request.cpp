/*
 * Turns a page's JSON text into a Request, and results and events back into JSON text.
 * parse_request() parses and hands the value to decode_request(), which checks it and takes its
 * arguments; reply_json() and event_json() build the outgoing objects.
 */
#include "shell/host/host.hpp"

namespace parvex_lib::shell {

// The arguments are moved out of the request: a large file list is not copied.
std::expected<Request, std::string> decode_request(json::Value& request) {
  const json::Value* cmd = request.find("cmd");
  if (cmd == nullptr || !cmd->is_string())
    return std::unexpected("invalid request: expected a string \"cmd\"");
  const json::Value* args = request.find("args");
  if (args != nullptr && !args->is_object())
    return std::unexpected("invalid request: \"args\" must be a JSON object");
  Request out{cmd->as_string(), json::Value(json::Object{})};
  if (args != nullptr) {
    // find() gave a const pointer, so the member is looked up again by address to reach a value
    // that can be moved from.
    for (json::Member& m : request.as_object())
      if (&m.value == args)
        out.args = std::move(m.value);
  }
  return out;
}

std::expected<Request, std::string> parse_request(std::string_view text) {
  auto request = json::parse(text);
  if (!request)
    return std::unexpected("invalid request: " + request.error().display(text));
  return decode_request(*request);
}

std::string reply_json(const Reply& reply) {
  json::Writer w;
  w.begin_object();
  if (reply) {
    // A good reply is JSON text already and goes in unquoted: "null" becomes {"ok":null}.
    w.key("ok");
    w.raw_value(*reply);
  } else {
    w.member("error", reply.error());
  }
  w.end_object();
  return w.take();
}

std::string event_json(std::string_view name, const json::Value& payload) {
  json::Writer w;
  w.begin_object();
  w.member("event", name);
  w.member("payload", payload);
  w.end_object();
  return w.take();
}

}  // namespace parvex_lib::shell
