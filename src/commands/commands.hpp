#pragma once

// The program's commands: one table of 27 names, their argument keys and
// their bodies, and the dispatcher every front door calls.
//
//   commands::Context ctx{state, events};
//   auto reply = commands::dispatch("list_undo", args, ctx);
//   if (!reply)            → not a command of the program
//   else if (*reply)       → **reply is the result as compact JSON
//   else                   → reply->error() is the error text
//
// Arguments are checked before a body runs: a missing key is
// "command {name} missing required key {key}", a value that does not decode
// is "invalid args `{key}` for command `{name}`: {reader's message}". Keys a
// command does not declare are ignored. A body's failure is the displayed
// text of its AppError.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "json/json.hpp"

namespace parvex_lib::commands {

// Receives events ("scheduler-file-created", ...) from any thread.
using EventSink = std::function<void(std::string_view name, const json::Value& payload)>;

struct Context {
  app::SharedState& state;
  EventSink events;
};

// A result as compact JSON text, or an error text.
using Reply = std::expected<std::string, std::string>;

struct CommandInfo {
  std::string_view name;
  std::span<const std::string_view> keys;           // required, in order
  std::span<const std::string_view> optional_keys;  // may be left out
};

// Every command of the program, in table order.
std::span<const CommandInfo> command_list();

// Runs one call to completion on the calling thread. nullopt when `name`
// (compared exactly) is not a command of the program. `args` should be an
// object; anything else is treated as an empty one.
std::optional<Reply> dispatch(std::string_view name, const json::Value& args, Context& ctx);
// The same for arguments the caller gives up: they are freed once read,
// before the command works.
std::optional<Reply> dispatch(std::string_view name, json::Value&& args, Context& ctx);

}  // namespace parvex_lib::commands
