#pragma once

// Pieces shared by the command bodies: the argument object with the
// shell's error texts, the shared argument shapes, and reply helpers.
// Private to src/commands.

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/commands.hpp"

namespace parvex_lib::commands::detail {

// The argument object of one call, with the shell's error texts.
class Args {
 public:
  Args(std::string_view command, const json::Value& object)
      : m_command(command), m_object(object) {}

  // The argument under `key`, decoded by `decode` (a json::Result<T>
  // function); the shell's error text when it is absent or does not decode.
  template <class F>
  auto get(std::string_view key, F decode)
      -> std::expected<typename decltype(decode(std::declval<const json::Value&>()))::value_type,
                       std::string> {
    const json::Value* value = m_object.find(key);
    if (value == nullptr)
      return std::unexpected(fmt::format("command {} missing required key {}", m_command, key));
    auto decoded = decode(*value);
    if (!decoded)
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command,
                                         decoded.error().bare()));
    return std::move(*decoded);
  }

  std::string_view command() const { return m_command; }

 private:
  std::string_view m_command;
  const json::Value& m_object;
};

// Yields the decoded argument or returns the error text from the body.
#define TRY_ARG(expr)                                  \
  __extension__({                                      \
    auto _arg = (expr);                                \
    if (!_arg)                                         \
      return std::unexpected(std::move(_arg).error()); \
    std::move(_arg).value();                           \
  })

// A path list: an array of strings.
json::Result<std::vector<std::string>> decode_path_list(const json::Value& v);

// A file reference: the two-element array [full path, display name].
json::Result<std::pair<std::string, std::string>> decode_file_ref(const json::Value& v);
json::Result<std::vector<std::pair<std::string, std::string>>> decode_file_refs(
    const json::Value& v);

inline constexpr const char* kNull = "null";

// The reply of a failed body: the displayed text of its error.
inline Reply failure(const AppError& e) {
  return std::unexpected(e.display());
}

// A progress callback that sends `event` with {"done", "total", "path"}
// after each file of a long run.
std::function<void(std::size_t, std::size_t, const std::string&)> progress_events(
    Context& ctx, std::string_view event);

// The reply of a command whose work is not built yet.
Reply not_implemented(std::string_view command);

// An array of strings as compact JSON.
std::string string_list_json(const std::vector<std::string>& items);

using Body = Reply (*)(Args&, Context&);

// Bodies, by area. Each area's file defines its own.
Reply get_config(Args&, Context&);
Reply save_config(Args&, Context&);
Reply is_portable_mode(Args&, Context&);
Reply add_files(Args&, Context&);
Reply scan_folder(Args&, Context&);
Reply stat_files(Args&, Context&);
Reply list_undo(Args&, Context&);
Reply undo_operation(Args&, Context&);
Reply clear_undo(Args&, Context&);
Reply export_diagnostics(Args&, Context&);

Reply preview_rename(Args&, Context&);
Reply execute_rename(Args&, Context&);

Reply preview_image_ops(Args&, Context&);
Reply execute_image_ops(Args&, Context&);
Reply get_thumbnail(Args&, Context&);

Reply execute_file_ops(Args&, Context&);

Reply enable_autostart(Args&, Context&);
Reply disable_autostart(Args&, Context&);
Reply is_autostart_enabled(Args&, Context&);

Reply save_recipe(Args&, Context&);
Reply delete_recipe(Args&, Context&);
Reply list_recipes(Args&, Context&);
Reply export_recipe(Args&, Context&);
Reply import_recipe(Args&, Context&);

Reply start_watcher(Args&, Context&);
Reply stop_watcher(Args&, Context&);
Reply list_watchers(Args&, Context&);

}  // namespace parvex_lib::commands::detail
