#include "commands/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "intake/intake.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::commands {
namespace {

// The argument object of one call, with the shell's error texts.
class Args {
 public:
  Args(std::string_view command, const json::Value& object) : m_command(command), m_object(object) {}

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

#define TRY_ARG(expr)                                      \
  __extension__({                                          \
    auto _arg = (expr);                                    \
    if (!_arg) return std::unexpected(std::move(_arg).error()); \
    std::move(_arg).value();                               \
  })

// ---- Argument shapes -------------------------------------------------------

json::Result<std::vector<std::string>> decode_path_list(const json::Value& v) {
  return json::decode_array<std::string>(v, json::decode_string);
}

// A file reference: the two-element array [full path, display name].
json::Result<std::pair<std::string, std::string>> decode_file_ref(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
  const json::Array& items = v.as_array();
  if (items.size() < 2)
    return std::unexpected(json::Error{
        fmt::format("invalid length {}, expected a tuple of size 2", items.size()),
        json::error_offset(v)});
  auto path = json::decode_string(items[0]);
  if (!path) return std::unexpected(path.error());
  auto name = json::decode_string(items[1]);
  if (!name) return std::unexpected(name.error());
  if (items.size() > 2)
    return std::unexpected(json::Error{
        fmt::format("invalid length {}, expected fewer elements in array", items.size()),
        json::error_offset(v)});
  return std::pair{std::move(*path), std::move(*name)};
}

json::Result<std::vector<std::pair<std::string, std::string>>> decode_file_refs(const json::Value& v) {
  return json::decode_array<std::pair<std::string, std::string>>(v, decode_file_ref);
}

// A chain whose entries are decoded by the module that runs it.
json::Result<json::Value> decode_chain(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  return v;
}

json::Result<json::Value> decode_recipe_object(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct Recipe"));
  return v;
}

// ---- Replies ---------------------------------------------------------------

constexpr const char* kNull = "null";

Reply not_implemented(std::string_view command) {
  return std::unexpected(AppError::message(fmt::format("未实现: {}", command)).display());
}

std::string string_list_json(const std::vector<std::string>& items) {
  json::Writer w;
  w.begin_array();
  for (const std::string& s : items) w.string(s);
  w.end_array();
  return w.take();
}

// ---- Bodies ----------------------------------------------------------------

Reply get_config(Args&, Context& ctx) {
  json::Writer w;
  config::write_app_config(w, config::get_config(ctx.state.app));
  return w.take();
}

Reply save_config(Args& args, Context& ctx) {
  auto settings = TRY_ARG(args.get("config", config::decode_app_config));
  auto saved = config::save_config(ctx.state.app, app::data_file_path("config.json"),
                                   std::move(settings));
  if (!saved) return std::unexpected(saved.error().display());
  return kNull;
}

Reply is_portable_mode(Args&, Context&) {
  return std::string(app::portable_dir() ? "true" : "false");
}

Reply add_files(Args& args, Context&) {
  auto paths = TRY_ARG(args.get("paths", decode_path_list));
  return string_list_json(intake::add_files(paths));
}

Reply scan_folder(Args& args, Context&) {
  auto folder = TRY_ARG(args.get("folder", json::decode_string));
  return string_list_json(intake::scan_folder(folder));
}

Reply list_undo(Args&, Context& ctx) {
  json::Writer w;
  w.begin_array();
  for (const undo::UndoSummary& s : undo::list_undo(ctx.state.undo)) undo::write_summary(w, s);
  w.end_array();
  return w.take();
}

Reply undo_operation(Args& args, Context& ctx) {
  auto id = TRY_ARG(args.get("id", json::decode_string));
  auto done = undo::undo_operation(ctx.state.undo, id);
  if (!done) return std::unexpected(done.error().display());
  return kNull;
}

Reply clear_undo(Args&, Context& ctx) {
  undo::clear_undo(ctx.state.undo);
  return kNull;
}

Reply export_diagnostics(Args&, Context& ctx) {
  json::Writer w;
  w.string(diagnostics::export_diagnostics(ctx.state.diagnostics));
  return w.take();
}

// Commands whose work is not built yet: their arguments are still checked,
// so callers see the same argument errors they will see later.
Reply file_refs_and_chain(Args& args, std::string_view chain_key) {
  TRY_ARG(args.get("files", decode_file_refs));
  TRY_ARG(args.get(chain_key, decode_chain));
  return not_implemented(args.command());
}

Reply paths_and_ops(Args& args) {
  TRY_ARG(args.get("files", decode_path_list));
  TRY_ARG(args.get("ops", decode_chain));
  return not_implemented(args.command());
}

Reply with_rules(Args& args, Context&) { return file_refs_and_chain(args, "rules"); }
Reply with_file_ops(Args& args, Context&) { return file_refs_and_chain(args, "ops"); }
Reply with_image_ops(Args& args, Context&) { return paths_and_ops(args); }

Reply without_args(Args& args, Context&) { return not_implemented(args.command()); }

Reply with_string(Args& args, std::string_view key) {
  TRY_ARG(args.get(key, json::decode_string));
  return not_implemented(args.command());
}

Reply with_id(Args& args, Context&) { return with_string(args, "id"); }
Reply with_json(Args& args, Context&) { return with_string(args, "json"); }

Reply with_recipe(Args& args, Context&) {
  TRY_ARG(args.get("recipe", decode_recipe_object));
  return not_implemented(args.command());
}

Reply start_watcher(Args& args, Context&) {
  TRY_ARG(args.get("directory", json::decode_string));
  TRY_ARG(args.get("recipeName", json::decode_string));
  return not_implemented(args.command());
}

// ---- The table ---------------------------------------------------------------

using Body = Reply (*)(Args&, Context&);

struct Command {
  CommandInfo info;
  Body body;
};

constexpr std::array<std::string_view, 0> kNoKeys{};
constexpr std::array<std::string_view, 1> kConfig{"config"};
constexpr std::array<std::string_view, 1> kPaths{"paths"};
constexpr std::array<std::string_view, 1> kFolder{"folder"};
constexpr std::array<std::string_view, 2> kFilesRules{"files", "rules"};
constexpr std::array<std::string_view, 2> kFilesOps{"files", "ops"};
constexpr std::array<std::string_view, 1> kId{"id"};
constexpr std::array<std::string_view, 1> kRecipe{"recipe"};
constexpr std::array<std::string_view, 1> kJson{"json"};
constexpr std::array<std::string_view, 2> kWatcher{"directory", "recipeName"};

const std::array<Command, 25> kCommands = {{
    {{"get_config", kNoKeys}, get_config},
    {{"save_config", kConfig}, save_config},
    {{"is_portable_mode", kNoKeys}, is_portable_mode},
    {{"enable_autostart", kNoKeys}, without_args},
    {{"disable_autostart", kNoKeys}, without_args},
    {{"is_autostart_enabled", kNoKeys}, without_args},
    {{"add_files", kPaths}, add_files},
    {{"scan_folder", kFolder}, scan_folder},
    {{"preview_rename", kFilesRules}, with_rules},
    {{"execute_rename", kFilesRules}, with_rules},
    {{"preview_image_ops", kFilesOps}, with_image_ops},
    {{"execute_image_ops", kFilesOps}, with_image_ops},
    {{"execute_file_ops", kFilesOps}, with_file_ops},
    {{"list_undo", kNoKeys}, list_undo},
    {{"undo_operation", kId}, undo_operation},
    {{"clear_undo", kNoKeys}, clear_undo},
    {{"save_recipe", kRecipe}, with_recipe},
    {{"delete_recipe", kId}, with_id},
    {{"list_recipes", kNoKeys}, without_args},
    {{"export_recipe", kRecipe}, with_recipe},
    {{"import_recipe", kJson}, with_json},
    {{"start_watcher", kWatcher}, start_watcher},
    {{"stop_watcher", kId}, with_id},
    {{"list_watchers", kNoKeys}, without_args},
    {{"export_diagnostics", kNoKeys}, export_diagnostics},
}};

std::array<CommandInfo, kCommands.size()> make_infos() {
  std::array<CommandInfo, kCommands.size()> infos{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) infos[i] = kCommands[i].info;
  return infos;
}

}  // namespace

std::span<const CommandInfo> command_list() {
  static const auto infos = make_infos();
  return infos;
}

std::optional<Reply> dispatch(std::string_view name, const json::Value& args, Context& ctx) {
  static const json::Value kEmpty(json::Object{});
  for (const Command& command : kCommands) {
    if (command.info.name != name) continue;
    Args call(command.info.name, args.is_object() ? args : kEmpty);
    return command.body(call, ctx);
  }
  return std::nullopt;
}

}  // namespace parvex_lib::commands
