#pragma once

// Applying a recipe to files without the page: its rename rules, then its
// image operations (only for files the image runs read), then its file
// operations, through the same runs as the main view's commands. Each run
// that changes files leaves one undo record. Folder watchers and
// `parvex apply` use it.
//
//   apply::Plan plan = TRY(apply::plan_of(recipe));     // the chains, read once
//   std::uint64_t numbered = 0;                          // Number rules go on from batch to batch
//   apply::Batch batch = apply::apply_plan(plan, files, undo, numbered);
//   for (const apply::FileOutcome& f : batch.files) ... f.error ...
//   batch.written   // every path the runs made or moved files to

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "fileops/fileops.hpp"
#include "image/image.hpp"
#include "json/json.hpp"
#include "recipes/recipes.hpp"
#include "rules/rules.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::apply {

// A recipe's chains in the flat form the runs take: each stored entry
// {"type", "params", "enabled"} becomes {"type", ...params}, and rules that
// are switched off are left out.
struct FlatChains {
  json::Array rules;
  json::Array image_ops;
  json::Array file_ops;
};
FlatChains flat_chains(const recipes::Recipe& recipe);

// The chains, read: what the runs take.
struct Plan {
  std::string recipe_name;
  rules::RuleChain rules;  // empty: no rename
  std::vector<image::ImageOp> image_ops;
  std::vector<fileops::FileOp> file_ops;
};

// Reads the recipe's chains. A chain that does not read fails with
// "配方 {name} 的{重命名规则|图片操作|文件操作}无法读取: {reader's text}".
AppResult<Plan> plan_of(const recipes::Recipe& recipe);

// What happened to one file of a batch.
struct FileOutcome {
  std::string path;                             // as handed in
  std::string final_path;                       // where it is now
  std::optional<std::string> renamed_to;        // its new path, when renamed
  std::optional<image::ImageResult> image;      // when it went through the image run
  std::vector<fileops::FileOpResult> file_ops;  // one per file operation it went through
  std::optional<std::string> error;             // the first failure; later runs skip it
};

struct Batch {
  std::vector<FileOutcome> files;  // in the order handed in
  // Every path a run wrote, renamed a file to or moved a file to.
  std::vector<std::string> written;
  bool all_ok() const;
};

// The three runs a plan makes, in their order.
enum class Run { Rename, Image, File };
// Called after each file of each run: the run, files done and the total of
// that run.
using Progress = std::function<void(Run run, std::size_t done, std::size_t total)>;

// Runs the plan on `files` (full paths of regular files). A Number rule
// counts on from `numbered`, which grows by the number of files renamed.
// A run that fails as a whole (a rename whose preview has conflicts)
// fails every file it was given with its text; a file that fails goes no
// further. An image output (a converted copy, or the file rewritten in
// place) is what the file operations then take.
// Its undo records name `source` as where the runs came from.
Batch apply_plan(const Plan& plan, std::span<const std::string> files, undo::UndoState& undo,
                 std::uint64_t& numbered, const Progress& progress = {},
                 const undo::Source& source = {});

// What apply_plan would do, touching nothing: the rename preview (with the
// same numbering), the image run's preview of the files that will be
// images after the rename, and the file operations' preview on every file
// where the runs before would leave it (one block per operation, each in
// the order of the files).
struct Preview {
  rules::RenamePreview rename;  // empty items when the plan renames nothing
  std::vector<image::ImageResult> images;
  std::vector<fileops::FileOpPreview> file_ops;
  std::optional<std::string> file_ops_refused;  // the file operations would refuse to run
};
Preview preview_plan(const Plan& plan, std::span<const std::string> files,
                     std::uint64_t numbered = 0);

}  // namespace parvex_lib::apply
