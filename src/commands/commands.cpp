/*
 * Runs a command by name through one constant table. dispatch finds the entry, puts an empty
 * object in place of arguments that are not an object, and calls the entry's function pointer, an
 * instance of call_with that decodes the keys and then invokes the body. The same table feeds
 * command_list, so help texts and argument checks use the same keys.
 */
#include "commands/commands.hpp"

#include <array>

#include "commands/detail.hpp"

namespace parvex_lib::commands {
namespace {

using namespace detail;

// ---- The table ---------------------------------------------------------------

// One command: its name and keys, for help texts, and the call that reads
// those keys and runs the body.
struct Command {
  CommandInfo info;
  // run only borrows the arguments; run_owned consumes them, so they can be freed before the body
  // starts.
  Reply (*run)(std::string_view name, const json::Value& args, Context& ctx);
  Reply (*run_owned)(std::string_view name, json::Value&& args, Context& ctx);
};

// The table entry of command `name`: its keys are named here once, and both
// the help text and the argument check read them from here.
template <auto Body, const auto&... Keys>
constexpr Command command(std::string_view name) {
  // Both pointers name the same template; each member's type picks the overload, const reference
  // or rvalue. The spans in info point at key_names variables with static storage, so they stay
  // valid.
  return {{name, key_names<Keys...>, optional_key_names<Keys...>},
          call_with<Body, Keys...>,
          call_with<Body, Keys...>};
}

// Keys are listed in the order of the body's parameters after the target. The size must match the
// number of entries: one entry too many does not compile, while one too few leaves an element with
// an empty name and null function pointers.
const std::array<Command, 29> kCommands = {{
    command<get_config>("get_config"),
    command<save_config, kConfig>("save_config"),
    command<is_portable_mode>("is_portable_mode"),
    command<enable_autostart>("enable_autostart"),
    command<disable_autostart>("disable_autostart"),
    command<is_autostart_enabled>("is_autostart_enabled"),
    command<add_files, kPaths>("add_files"),
    command<scan_folder, kFolder>("scan_folder"),
    command<stat_files, kPaths>("stat_files"),
    command<preview_rename, kFileRefs, kRules>("preview_rename"),
    command<execute_rename, kFileRefs, kRules>("execute_rename"),
    command<preview_image_ops, kFilePaths, kImageOps>("preview_image_ops"),
    command<execute_image_ops, kFilePaths, kImageOps>("execute_image_ops"),
    command<get_thumbnail, kPath, kMaxSide>("get_thumbnail"),
    command<preview_file_ops, kFileRefs, kFileOps>("preview_file_ops"),
    command<execute_file_ops, kFileRefs, kFileOps>("execute_file_ops"),
    command<list_undo>("list_undo"),
    command<undo_details, kId>("undo_details"),
    command<undo_operation, kId>("undo_operation"),
    command<clear_undo>("clear_undo"),
    command<save_recipe, kRecipe>("save_recipe"),
    command<delete_recipe, kId>("delete_recipe"),
    command<list_recipes>("list_recipes"),
    command<export_recipe, kRecipe>("export_recipe"),
    command<import_recipe, kJson>("import_recipe"),
    command<start_watcher, kDirectory, kRecipeName, kKeep>("start_watcher"),
    command<stop_watcher, kId>("stop_watcher"),
    command<list_watchers>("list_watchers"),
    command<export_diagnostics>("export_diagnostics"),
}};

std::array<CommandInfo, kCommands.size()> make_infos() {
  std::array<CommandInfo, kCommands.size()> infos{};
  for (std::size_t i = 0; i < kCommands.size(); ++i)
    infos[i] = kCommands[i].info;
  return infos;
}

// Scans the table for an exact match; the pointer leads into the constant table, so it stays valid
// after the call.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.info.name == name)
      return &command;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandInfo> command_list() {
  // Built on the first call and kept, because the returned span refers to it.
  static const auto infos = make_infos();
  return infos;
}

std::optional<Reply> dispatch(std::string_view name, const json::Value& args, Context& ctx) {
  // Stands in for arguments that are not an object. A null passed to scan_folder then fails with
  // "command scan_folder missing required key folder", while a command without keys still runs.
  static const json::Value kEmpty(json::Object{});
  const Command* command = find_command(name);
  if (command == nullptr)
    return std::nullopt;
  return command->run(command->info.name, args.is_object() ? args : kEmpty, ctx);
}

std::optional<Reply> dispatch(std::string_view name, json::Value&& args, Context& ctx) {
  const Command* command = find_command(name);
  if (command == nullptr)
    return std::nullopt;
  if (!args.is_object())
    args = json::Value(json::Object{});
  // args is an lvalue inside this function, so std::move is needed to hand it on as an rvalue.
  return command->run_owned(command->info.name, std::move(args), ctx);
}

}  // namespace parvex_lib::commands
