#pragma once

// Arguments named once. A Key pairs an argument's name with its decoder; a
// call lists its keys once, and call_with() reads them in that order and
// hands the decoded values to the body, so the keys a call checks and the
// keys its help shows cannot differ:
//
//   inline constexpr commands::Key<std::string> kUrl{"url", json::decode_string};
//   Reply open_url(Ops& ops, std::string url);
//   Reply reply = commands::call_with<open_url, kUrl>("shell:open_url", args, ops);
//   for (std::string_view k : commands::key_names<kUrl>) ...   // {"url"}
//
// An OptionalKey may be absent: its fallback value is passed then. The
// first required key that is absent fails the call with
// "command {name} missing required key {key}", the first that does not
// decode with "invalid args `{key}` for command `{name}`: {reader's message}";
// the body does not run. Keys the call does not list are ignored.

#include <fmt/format.h>

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "json/json.hpp"

namespace parvex_lib::commands {

// One argument: its name in the args object and how its value is read.
template <class T>
struct Key {
  using Value = T;
  std::string_view name;
  json::Result<T> (*decode)(const json::Value&);
};

// An argument that may be left out; `fallback` stands in for it then.
template <class T>
struct OptionalKey {
  using Value = T;
  std::string_view name;
  json::Result<T> (*decode)(const json::Value&);
  T fallback;
};

template <class K>
inline constexpr bool is_optional_key = false;
template <class T>
inline constexpr bool is_optional_key<OptionalKey<T>> = true;

// The names of those of `Keys` that are optional (Optional::Yes) or
// required (Optional::No), in order.
enum class Optional { No, Yes };
template <Optional Which, const auto&... Keys>
constexpr auto names_of() {
  [[maybe_unused]] constexpr auto wanted = [](bool optional) {
    return optional == (Which == Optional::Yes);
  };
  constexpr std::size_t count =
      (std::size_t{wanted(is_optional_key<std::remove_cvref_t<decltype(Keys)>>)} + ... + 0);
  std::array<std::string_view, count> names{};
  [[maybe_unused]] std::size_t at = 0;
  ((wanted(is_optional_key<std::remove_cvref_t<decltype(Keys)>>) ? (names[at++] = Keys.name, 0)
                                                                 : 0),
   ...);
  return names;
}

// The names of the required keys, in order.
template <const auto&... Keys>
inline constexpr auto key_names = names_of<Optional::No, Keys...>();
// The names of the optional keys, in order.
template <const auto&... Keys>
inline constexpr auto optional_key_names = names_of<Optional::Yes, Keys...>();

// The argument under `key` in `object`, decoded; the error text above when
// it is absent or does not decode.
template <class T>
std::expected<T, std::string> read_key(std::string_view command, const json::Value& object,
                                       const Key<T>& key) {
  const json::Value* value = object.find(key.name);
  if (value == nullptr)
    return std::unexpected(fmt::format("command {} missing required key {}", command, key.name));
  auto decoded = key.decode(*value);
  if (!decoded)
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key.name, command,
                                       decoded.error().bare()));
  return std::move(*decoded);
}

// The optional argument under `key`, decoded; its fallback when absent.
template <class T>
std::expected<T, std::string> read_key(std::string_view command, const json::Value& object,
                                       const OptionalKey<T>& key) {
  if (object.find(key.name) == nullptr)
    return key.fallback;
  return read_key(command, object, Key<T>{key.name, key.decode});
}

// Reads `Keys` from `object` in order: their decoded values, or the error
// text of the first key that fails.
template <const auto&... Keys>
std::expected<std::tuple<typename std::remove_cvref_t<decltype(Keys)>::Value...>, std::string>
read_keys(std::string_view command, const json::Value& object) {
  std::tuple<std::optional<typename std::remove_cvref_t<decltype(Keys)>::Value>...> values;
  std::string error;
  auto read_all = [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] auto read_one = [&](const auto& key, auto& slot) {
      auto value = read_key(command, object, key);
      if (!value) {
        error = std::move(value).error();
        return false;
      }
      slot = std::move(*value);
      return true;
    };
    // && stops at the first key that fails, so later keys are not read.
    return (read_one(Keys, std::get<I>(values)) && ...);
  };
  if (!read_all(std::index_sequence_for<decltype(Keys)...>{}))
    return std::unexpected(std::move(error));
  return std::apply([](auto&... value) { return std::tuple{std::move(*value)...}; }, values);
}

// Calls Body(target, values...) with the values `read_keys` gave, or
// passes its error on.
template <auto Body, class Target, class Values>
Reply call_body(Target& target, std::expected<Values, std::string> values) {
  if (!values)
    return std::unexpected(std::move(values).error());
  return std::apply([&](auto&... value) { return std::invoke(Body, target, std::move(value)...); },
                    *values);
}

// Reads `Keys` from `object` in order and calls Body(target, values...)
// (Body may be a member function of Target); the error text of the first
// key that fails otherwise.
template <auto Body, const auto&... Keys, class Target>
Reply call_with(std::string_view command, const json::Value& object, Target& target) {
  return call_body<Body>(target, read_keys<Keys...>(command, object));
}

// The same for arguments the caller gives up: they are freed once read,
// before the body runs, so that a large request (100,000 file names) is
// not held twice while its command works.
template <auto Body, const auto&... Keys, class Target>
Reply call_with(std::string_view command, json::Value&& object, Target& target) {
  auto values = read_keys<Keys...>(command, object);
  { json::Value read = std::move(object); }
  return call_body<Body>(target, std::move(values));
}

// A path list: an array of strings.
json::Result<std::vector<std::string>> decode_path_list(const json::Value& v);

}  // namespace parvex_lib::commands
