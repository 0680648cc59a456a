#pragma once

// `parvex apply`: a recipe applied to files and folders from a shell or a
// script, through the same runs as the main view's.
//
//   auto request = parse_apply_args(rest);        // after the word "apply"
//   if (!request) ... usage, exit 2
//   int code = run_apply(state, *request);        // within the common start-up
//
// The recipe is an exported recipe file when the argument names an existing
// file, otherwise the name of a saved recipe. A folder stands for its files
// as scan_folder lists them. Results go to standard output, one line per
// file; failures, "{path}: {error}", and the progress of each run go to
// standard error.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace parvex_lib::shell {

// Whether the runs happen or are only shown.
enum class DryRun { No, Yes };

struct ApplyRequest {
  std::string recipe;  // a saved recipe's name, or an exported recipe file
  std::vector<std::string> paths;
  DryRun dry_run = DryRun::No;
};

// Reads `[--dry-run] [--] <recipe> <path>...`. Nothing when the recipe or
// every path is missing, or an unknown option comes before the recipe.
std::optional<ApplyRequest> parse_apply_args(std::span<const std::string_view> args);

// The usage line printed when parse_apply_args() gives nothing.
inline constexpr std::string_view kApplyUsage =
    "usage: parvex apply [--dry-run] <recipe name or exported recipe file> <path>...\n";

// Applies the recipe (or, with DryRun::Yes, prints what it would do) and
// returns the exit code: 0 when every file went through, 1 when a file,
// a path or the recipe failed. A run records its undo entries in
// state.undo, which lives as long as this process.
int run_apply(app::SharedState& state, const ApplyRequest& request);

}  // namespace parvex_lib::shell
