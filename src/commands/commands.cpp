#include "commands/commands.hpp"

#include <array>

#include "commands/detail.hpp"

namespace parvex_lib::commands {
namespace {

using namespace detail;

// ---- The table ---------------------------------------------------------------

struct Command {
  CommandInfo info;
  Body body;
};

constexpr std::array<std::string_view, 0> kNoKeys{};
constexpr std::array<std::string_view, 1> kConfig{"config"};
constexpr std::array<std::string_view, 1> kPaths{"paths"};
constexpr std::array<std::string_view, 1> kFolder{"folder"};
constexpr std::array<std::string_view, 2> kThumbnail{"path", "max_side"};
constexpr std::array<std::string_view, 2> kFilesRules{"files", "rules"};
constexpr std::array<std::string_view, 2> kFilesOps{"files", "ops"};
constexpr std::array<std::string_view, 1> kId{"id"};
constexpr std::array<std::string_view, 1> kRecipe{"recipe"};
constexpr std::array<std::string_view, 1> kJson{"json"};
constexpr std::array<std::string_view, 2> kWatcher{"directory", "recipeName"};

const std::array<Command, 27> kCommands = {{
    {{"get_config", kNoKeys}, get_config},
    {{"save_config", kConfig}, save_config},
    {{"is_portable_mode", kNoKeys}, is_portable_mode},
    {{"enable_autostart", kNoKeys}, enable_autostart},
    {{"disable_autostart", kNoKeys}, disable_autostart},
    {{"is_autostart_enabled", kNoKeys}, is_autostart_enabled},
    {{"add_files", kPaths}, add_files},
    {{"scan_folder", kFolder}, scan_folder},
    {{"stat_files", kPaths}, stat_files},
    {{"preview_rename", kFilesRules}, preview_rename},
    {{"execute_rename", kFilesRules}, execute_rename},
    {{"preview_image_ops", kFilesOps}, preview_image_ops},
    {{"execute_image_ops", kFilesOps}, execute_image_ops},
    {{"get_thumbnail", kThumbnail}, get_thumbnail},
    {{"execute_file_ops", kFilesOps}, execute_file_ops},
    {{"list_undo", kNoKeys}, list_undo},
    {{"undo_operation", kId}, undo_operation},
    {{"clear_undo", kNoKeys}, clear_undo},
    {{"save_recipe", kRecipe}, save_recipe},
    {{"delete_recipe", kId}, delete_recipe},
    {{"list_recipes", kNoKeys}, list_recipes},
    {{"export_recipe", kRecipe}, export_recipe},
    {{"import_recipe", kJson}, import_recipe},
    {{"start_watcher", kWatcher}, start_watcher},
    {{"stop_watcher", kId}, stop_watcher},
    {{"list_watchers", kNoKeys}, list_watchers},
    {{"export_diagnostics", kNoKeys}, export_diagnostics},
}};

std::array<CommandInfo, kCommands.size()> make_infos() {
  std::array<CommandInfo, kCommands.size()> infos{};
  for (std::size_t i = 0; i < kCommands.size(); ++i)
    infos[i] = kCommands[i].info;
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
    if (command.info.name != name)
      continue;
    Args call(command.info.name, args.is_object() ? args : kEmpty);
    return command.body(call, ctx);
  }
  return std::nullopt;
}

}  // namespace parvex_lib::commands
