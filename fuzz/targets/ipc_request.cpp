// An ipc request line (and the body of browser mode's /api/invoke, read
// the same way) through to its command's decoded arguments: the line is
// read by shell::parse_request, as both front doors read it, and the named
// command's keys are read with the decoders of the command table
// (commands::read_keys over the keys of commands/detail.hpp).
//
// The dispatcher has no entry that decodes without running the body, and
// the bodies move, write and delete files, start watchers and threads; so
// the table below names, for each command, the same keys in the same order
// as the table in commands.cpp, and stops after the decoding. At start it
// is checked against commands::command_list(): a command added, removed or
// given other keys there stops the target until it is named here too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/detail.hpp"
#include "shell/host/host.hpp"

namespace commands = parvex_lib::commands;
namespace json = parvex_lib::json;
namespace shell = parvex_lib::shell;
using namespace commands::detail;

// A request of 100,000 file names is megabytes, but its decoding is the
// same for each name: 64 KiB is enough to reach every decoder.
constexpr std::size_t kMaxInput = 64 * 1024;

namespace {

// Decodes a command's arguments and drops them; the error text otherwise.
using Decode = std::optional<std::string> (*)(std::string_view name, const json::Value& args);

template <const auto&... Keys>
std::optional<std::string> decode_keys(std::string_view name, const json::Value& args) {
  auto values = commands::read_keys<Keys...>(name, args);
  if (!values)
    return std::move(values).error();
  return std::nullopt;
}

struct Entry {
  std::string_view name;
  std::span<const std::string_view> keys;
  std::span<const std::string_view> optional_keys;
  Decode decode;
};

template <const auto&... Keys>
constexpr Entry entry(std::string_view name) {
  return {name, commands::key_names<Keys...>, commands::optional_key_names<Keys...>,
          decode_keys<Keys...>};
}

constexpr Entry kEntries[] = {
    entry("get_config"),
    entry<kConfig>("save_config"),
    entry("is_portable_mode"),
    entry("enable_autostart"),
    entry("disable_autostart"),
    entry("is_autostart_enabled"),
    entry<kPaths>("add_files"),
    entry<kFolder>("scan_folder"),
    entry<kPaths>("stat_files"),
    entry<kFileRefs, kRules>("preview_rename"),
    entry<kFileRefs, kRules>("execute_rename"),
    entry<kFilePaths, kImageOps>("preview_image_ops"),
    entry<kFilePaths, kImageOps>("execute_image_ops"),
    entry<kPath, kMaxSide>("get_thumbnail"),
    entry<kFileRefs, kFileOps>("preview_file_ops"),
    entry<kFileRefs, kFileOps>("execute_file_ops"),
    entry("list_undo"),
    entry<kId>("undo_details"),
    entry<kId>("undo_operation"),
    entry("clear_undo"),
    entry<kRecipe>("save_recipe"),
    entry<kId>("delete_recipe"),
    entry("list_recipes"),
    entry<kRecipe>("export_recipe"),
    entry<kJson>("import_recipe"),
    entry<kDirectory, kRecipeName, kKeep>("start_watcher"),
    entry<kId>("stop_watcher"),
    entry("list_watchers"),
    entry("export_diagnostics"),
};

const Entry* find_entry(std::string_view name) {
  for (const Entry& e : kEntries)
    if (e.name == name)
      return &e;
  return nullptr;
}

bool same(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  return std::ranges::equal(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto table = commands::command_list();
  bool in_step = table.size() == std::size(kEntries);
  for (const commands::CommandInfo& info : table) {
    const Entry* e = find_entry(info.name);
    if (e == nullptr || !same(e->keys, info.keys) || !same(e->optional_keys, info.optional_keys)) {
      std::fprintf(stderr, "ipc_request: command %.*s differs from the command table\n",
                   static_cast<int>(info.name.size()), info.name.data());
      in_step = false;
    }
  }
  if (!in_step)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput)
    return 0;
  auto request = shell::parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request)
    return 0;
  // The dispatcher finds a command by its exact name; an unknown one is
  // answered without reading its arguments.
  const Entry* e = find_entry(request->name);
  if (e == nullptr)
    return 0;
  if (!request->args.is_object())
    std::abort();
  (void)e->decode(e->name, request->args);
  return 0;
}
