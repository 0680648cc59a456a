#pragma once

// `parvex ipc`: JSON lines on standard input and output.
//
//   request   {"id": <any JSON>, "cmd": "<command>", "args": {<object>}}   (args may be omitted)
//   success   {"id": <same>, "ok": <result>}
//   failure   {"id": <same>, "error": "<error text>"}
//   event     {"event": "<name>", "payload": <value>}
//
// One reply per request, in order. A line that is not JSON, or has no
// string "cmd", gets {"id": null, "error": "<reason>"}; blank lines are
// ignored. End of input ends the loop.

#include <istream>

#include "commands/commands.hpp"

namespace parvex_lib::shell {

// Answers requests from `in` until end of input; writes replies and events
// to standard output. Returns the process exit code.
int run_ipc(std::istream& in, app::SharedState& state);

// The reply line (without line break) for one request line; empty for a
// blank line. Exposed for tests.
std::string answer_ipc_line(std::string_view line, commands::Context& ctx);

}  // namespace parvex_lib::shell
