#pragma once

// Pieces shared by the command bodies: the argument keys, the shared
// argument shapes, reply helpers and the bodies themselves. Private to
// src/commands.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "config/config.hpp"
#include "fileops/fileops.hpp"
#include "image/image.hpp"
#include "recipes/recipes.hpp"
#include "rules/rules.hpp"

namespace parvex_lib::commands::detail {

// A file reference: the two-element array [full path, display name].
json::Result<FileRef> decode_file_ref(const json::Value& v);
json::Result<std::vector<FileRef>> decode_file_refs(const json::Value& v);

// ---- The argument keys of the commands -----------------------------------------
// The table in commands.cpp lists each command's keys once; the dispatcher
// reads them in that order and passes the values to the body.

inline constexpr Key<config::AppConfig> kConfig{"config", config::decode_app_config};
inline constexpr Key<std::vector<std::string>> kPaths{"paths", decode_path_list};
inline constexpr Key<std::string> kFolder{"folder", json::decode_string};
inline constexpr Key<std::string> kPath{"path", json::decode_string};
inline constexpr Key<std::uint32_t> kMaxSide{"max_side", json::decode_u32};
inline constexpr Key<std::vector<FileRef>> kFileRefs{"files", decode_file_refs};
inline constexpr Key<std::vector<std::string>> kFilePaths{"files", decode_path_list};
inline constexpr Key<rules::RuleChain> kRules{"rules", rules::decode_rule_chain};
inline constexpr Key<std::vector<image::ImageOp>> kImageOps{"ops", image::decode_image_chain};
inline constexpr Key<std::vector<fileops::FileOp>> kFileOps{"ops", fileops::decode_file_op_chain};
inline constexpr Key<std::string> kId{"id", json::decode_string};
inline constexpr Key<recipes::Recipe> kRecipe{"recipe", recipes::decode_recipe};
inline constexpr Key<std::string> kJson{"json", json::decode_string};
inline constexpr Key<std::string> kDirectory{"directory", json::decode_string};
inline constexpr Key<std::string> kRecipeName{"recipeName", json::decode_string};
inline constexpr OptionalKey<bool> kKeep{"keep", json::decode_bool, false};

// ---- Reply helpers -------------------------------------------------------------

inline constexpr const char* kNull = "null";

// The reply of a failed body: the displayed text of its error.
inline Reply failure(const AppError& e) {
  return std::unexpected(e.display());
}

// A progress callback that sends `event` with {"done", "total", "path"}
// after each file of a long run.
std::function<void(std::size_t, std::size_t, const std::string&)> progress_events(
    Context& ctx, std::string_view event);

// An array of strings as compact JSON.
std::string string_list_json(const std::vector<std::string>& items);

// ---- Bodies, by area -------------------------------------------------------------
// Each area's file defines its own. A body takes the values of its
// command's keys, in table order.

Reply get_config(Context&);
Reply save_config(Context&, config::AppConfig settings);
Reply is_portable_mode(Context&);
Reply add_files(Context&, std::vector<std::string> paths);
Reply scan_folder(Context&, std::string folder);
Reply stat_files(Context&, std::vector<std::string> paths);
Reply list_undo(Context&);
Reply undo_operation(Context&, std::string id);
Reply undo_details(Context&, std::string id);
Reply clear_undo(Context&);
Reply export_diagnostics(Context&);

Reply preview_rename(Context&, std::vector<FileRef> files, rules::RuleChain chain);
Reply execute_rename(Context&, std::vector<FileRef> files, rules::RuleChain chain);

Reply preview_image_ops(Context&, std::vector<std::string> files, std::vector<image::ImageOp> ops);
Reply execute_image_ops(Context&, std::vector<std::string> files, std::vector<image::ImageOp> ops);
Reply get_thumbnail(Context&, std::string path, std::uint32_t max_side);

Reply execute_file_ops(Context&, std::vector<FileRef> files, std::vector<fileops::FileOp> ops);
Reply preview_file_ops(Context&, std::vector<FileRef> files, std::vector<fileops::FileOp> ops);

Reply enable_autostart(Context&);
Reply disable_autostart(Context&);
Reply is_autostart_enabled(Context&);

Reply save_recipe(Context&, recipes::Recipe recipe);
Reply delete_recipe(Context&, std::string id);
Reply list_recipes(Context&);
Reply export_recipe(Context&, recipes::Recipe recipe);
Reply import_recipe(Context&, std::string text);

Reply start_watcher(Context&, std::string directory, std::string recipe_name, bool keep);
Reply stop_watcher(Context&, std::string id);
Reply list_watchers(Context&);

}  // namespace parvex_lib::commands::detail
