// A file's attributes and times as a file run found them, kept in the undo
// record and in the files that carry records (journals, hand-overs).

#include <chrono>
#include <cstdint>

#include "platform/platform.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::undo {
namespace {

using std::chrono::system_clock;

// Nanoseconds since the clock's epoch as a signed integer, or JSON null for an absent time. 1.5 s
// after the epoch becomes 1500000000; a time before the epoch is negative.
json::Value time_json(const std::optional<system_clock::time_point>& when) {
  if (!when)
    return json::Value();
  return json::Value(static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count()));
}

json::Value bool_json(const std::optional<bool>& b) {
  return b ? json::Value(*b) : json::Value();
}

std::optional<system_clock::time_point> time_from(const json::Value* v) {
  if (v == nullptr)
    return std::nullopt;
  std::int64_t ns = 0;
  // A count may arrive as either integer kind. An unsigned one above INT64_MAX fails here, is not
  // Int either, and so yields nullopt instead of wrapping to a negative time.
  if (v->kind() == json::Kind::UInt && v->as_uint() <= static_cast<std::uint64_t>(INT64_MAX))
    ns = static_cast<std::int64_t>(v->as_uint());
  else if (v->kind() == json::Kind::Int)
    ns = v->as_int();
  else
    return std::nullopt;
  // Where the clock ticks coarser than a nanosecond, the cast drops the remainder: with 100 ns
  // ticks, 1234 becomes 1200.
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(ns)));
}

std::optional<bool> bool_from(const json::Value* v) {
  if (v == nullptr || !v->is_bool())
    return std::nullopt;
  return v->as_bool();
}

}  // namespace

json::Value attribute_state_json(const AttributeState& state) {
  return json::Object{{"path", state.path},
                      {"read_only", bool_json(state.read_only)},
                      {"hidden", bool_json(state.hidden)},
                      {"modified", time_json(state.modified)},
                      {"created", time_json(state.created)}};
}

// Only a non-empty path is required. Another member that is absent, null or of the wrong kind
// becomes nullopt and does not reject the entry.
std::optional<AttributeState> attribute_state_from(const json::Value& v) {
  const json::Value* path = v.is_object() ? v.find("path") : nullptr;
  if (path == nullptr || !path->is_string() || path->as_string().empty())
    return std::nullopt;
  return AttributeState{path->as_string(), bool_from(v.find("read_only")),
                        bool_from(v.find("hidden")), time_from(v.find("modified")),
                        time_from(v.find("created"))};
}

// Entries without a usable path are skipped, so positions in the result need not match those in
// the array.
std::vector<AttributeState> attribute_states_from(const json::Value* array) {
  std::vector<AttributeState> out;
  if (array == nullptr || !array->is_array())
    return out;
  for (const json::Value& entry : array->as_array())
    if (auto state = attribute_state_from(entry))
      out.push_back(std::move(*state));
  return out;
}

// Elements that are not strings are dropped, not replaced by empty text, so the result can be
// shorter than the array.
std::vector<std::string> texts_from(const json::Value* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->is_array())
    return out;
  for (const json::Value& v : array->as_array())
    if (v.is_string())
      out.push_back(v.as_string());
  return out;
}

}  // namespace parvex_lib::undo
