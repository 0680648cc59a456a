#include "apply/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "platform/platform.hpp"

namespace parvex_lib::apply {
namespace {

namespace fs = std::filesystem;

// {"type": t, "params": {...}} → {"type": t, ...params}; a "type" inside the
// params does not override the entry's own.
json::Value flatten(const json::Value& entry) {
  json::Object flat;
  const json::Value* type = entry.find("type");
  flat.push_back({"type", type != nullptr ? *type : json::Value()});
  const json::Value* params = entry.find("params");
  // Params that are missing or not an object add nothing, leaving an entry with its type alone.
  // {"type":"number","params":{"start":5,"type":"x"}} gives {"type":"number","start":5}.
  if (params != nullptr && params->is_object()) {
    for (const json::Member& m : params->as_object()) {
      if (m.key != "type")
        flat.push_back({m.key, m.value});
    }
  }
  return json::Value(std::move(flat));
}

// Only a literal false switches a rule off; a missing or non-boolean "enabled" leaves it on.
bool switched_off(const json::Value& rule) {
  const json::Value* enabled = rule.find("enabled");
  return enabled != nullptr && enabled->is_bool() && !enabled->as_bool();
}

AppError unreadable(std::string_view recipe, std::string_view chain, std::string_view why) {
  return AppError::message(fmt::format("配方 {} 的{}无法读取: {}", recipe, chain, why));
}

// The rules with every Number rule counting on from `numbered` files.
rules::RuleChain counting_from(rules::RuleChain chain, std::uint64_t numbered) {
  // The chain is a copy, so the plan keeps its original start and successive batches do not add
  // the offset twice. With start 10, step 5 and 3 files numbered, the copy starts at 25.
  for (rules::Rule& rule : chain) {
    // The counter is 32-bit arithmetic that wraps, so it goes on exactly
    // where position `numbered` of one long batch would have been.
    if (auto* number = std::get_if<rules::Number>(&rule))
      number->start = static_cast<std::uint32_t>(number->start + numbered * number->step);
  }
  return chain;
}

// A file of the batch under its own name, as the page would list it.
FileRef file_ref(const std::string& path) {
  return {path, platform::path_to_utf8(platform::path_from_utf8(path).filename())};
}

std::vector<FileRef> refs_of(std::span<const std::string> paths) {
  std::vector<FileRef> refs;
  refs.reserve(paths.size());
  for (const std::string& path : paths)
    refs.push_back(file_ref(path));
  return refs;
}

std::vector<FileRef> refs_of(const std::vector<FileOutcome>& files,
                             std::span<const std::size_t> which) {
  std::vector<FileRef> refs;
  refs.reserve(which.size());
  for (std::size_t i : which)
    refs.push_back(file_ref(files[i].final_path));
  return refs;
}

// Fails every file still going with the run's text; they go no further.
void fail_all(Batch& batch, std::vector<std::size_t>& going, const std::string& text) {
  for (std::size_t i : going)
    batch.files[i].error = text;
  // An empty list makes the later stages return without touching a file.
  going.clear();
}

void run_rename(const Plan& plan, Batch& batch, std::vector<std::size_t>& going,
                undo::UndoState& undo, std::uint64_t& numbered, const Progress& progress,
                const undo::Source& source) {
  if (plan.rules.empty() || going.empty())
    return;
  rules::CompiledChain chain(counting_from(plan.rules, numbered));
  auto moves = rules::execute_rename(refs_of(batch.files, going), chain, undo, source);
  if (!moves) {
    fail_all(batch, going, moves.error().display());
    return;
  }
  numbered += going.size();
  for (std::size_t k = 0; k < going.size(); ++k) {
    FileOutcome& file = batch.files[going[k]];
    const std::string& moved_to = (*moves)[k].new_path;
    if (moved_to != file.final_path) {
      file.renamed_to = moved_to;
      file.final_path = moved_to;
      batch.written.push_back(moved_to);
    }
  }
  if (progress)
    progress(Run::Rename, going.size(), going.size());
}

// The image run takes the image files; an output becomes the file's path
// for the file operations.
void run_images(const Plan& plan, Batch& batch, std::vector<std::size_t>& going,
                undo::UndoState& undo, const Progress& progress, const undo::Source& source) {
  if (plan.image_ops.empty())
    return;
  std::vector<std::size_t> images;
  std::vector<std::string> paths;
  for (std::size_t i : going) {
    if (image::is_image_path(batch.files[i].final_path)) {
      images.push_back(i);
      paths.push_back(batch.files[i].final_path);
    }
  }
  if (images.empty())
    return;
  image::Progress told;
  if (progress)
    told = [&](std::size_t done, std::size_t total, const std::string&) {
      progress(Run::Image, done, total);
    };
  std::vector<image::ImageResult> results =
      image::execute_image_ops(paths, plan.image_ops, undo, told, source);
  for (std::size_t k = 0; k < images.size() && k < results.size(); ++k) {
    FileOutcome& file = batch.files[images[k]];
    file.image = results[k];
    if (results[k].error) {
      file.error = *results[k].error;
    } else if (results[k].new_path) {
      batch.written.push_back(*results[k].new_path);
      file.final_path = *results[k].new_path;
    }
  }
  std::erase_if(going, [&](std::size_t i) { return batch.files[i].error.has_value(); });
}

void run_file_ops(const Plan& plan, Batch& batch, std::vector<std::size_t>& going,
                  undo::UndoState& undo, const Progress& progress, const undo::Source& source) {
  if (plan.file_ops.empty() || going.empty())
    return;
  std::vector<FileRef> refs = refs_of(batch.files, going);
  fileops::Progress told;
  if (progress)
    told = [&](std::size_t done, std::size_t total, const std::string&) {
      progress(Run::File, done, total);
    };
  auto results = fileops::execute_file_ops(refs, plan.file_ops, undo, told, source);
  if (!results) {
    fail_all(batch, going, results.error().display());
    return;
  }
  // One block of results per operation, each in the order of the files.
  for (std::size_t r = 0; r < results->size(); ++r) {
    const fileops::FileOpResult& result = (*results)[r];
    FileOutcome& file = batch.files[going[r % going.size()]];
    file.file_ops.push_back(result);
    if (result.error && !file.error)
      file.error = *result.error;
    if (result.new_path) {
      file.final_path = *result.new_path;
      batch.written.push_back(*result.new_path);
    }
  }
}

}  // namespace

FlatChains flat_chains(const recipes::Recipe& recipe) {
  FlatChains flat;
  for (const json::Value& rule : recipe.rules) {
    // Only rename rules are checked for "enabled"; image and file operations pass through
    // regardless.
    if (!switched_off(rule))
      flat.rules.push_back(flatten(rule));
  }
  for (const json::Value& op : recipe.image_ops)
    flat.image_ops.push_back(flatten(op));
  for (const json::Value& op : recipe.file_ops)
    flat.file_ops.push_back(flatten(op));
  return flat;
}

AppResult<Plan> plan_of(const recipes::Recipe& recipe) {
  // All three chains must decode before a Plan exists, so a mistake in the last one is reported
  // before any file is touched. The first chain that fails gives the error.
  FlatChains flat = flat_chains(recipe);
  auto rules = rules::decode_rule_chain(json::Value(std::move(flat.rules)));
  if (!rules)
    return std::unexpected(unreadable(recipe.name, "重命名规则", rules.error().bare()));
  auto image_ops = image::decode_image_chain(json::Value(std::move(flat.image_ops)));
  if (!image_ops)
    return std::unexpected(unreadable(recipe.name, "图片操作", image_ops.error().bare()));
  auto file_ops = fileops::decode_file_op_chain(json::Value(std::move(flat.file_ops)));
  if (!file_ops)
    return std::unexpected(unreadable(recipe.name, "文件操作", file_ops.error().bare()));
  return Plan{recipe.name, std::move(*rules), std::move(*image_ops), std::move(*file_ops)};
}

bool Batch::all_ok() const {
  // True for an empty batch as well.
  return std::ranges::none_of(files, [](const FileOutcome& f) { return f.error.has_value(); });
}

Batch apply_plan(const Plan& plan, std::span<const std::string> files, undo::UndoState& undo,
                 std::uint64_t& numbered, const Progress& progress, const undo::Source& source) {
  Batch batch;
  std::vector<std::size_t> going;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileOutcome file;
    file.path = files[i];
    // Starting from the input path means that a skipped stage still leaves the next one a path to
    // work on.
    file.final_path = files[i];
    batch.files.push_back(std::move(file));
    going.push_back(i);
  }
  run_rename(plan, batch, going, undo, numbered, progress, source);
  run_images(plan, batch, going, undo, progress, source);
  run_file_ops(plan, batch, going, undo, progress, source);
  return batch;
}

Preview preview_plan(const Plan& plan, std::span<const std::string> files, std::uint64_t numbered) {
  Preview preview;
  std::vector<std::string> paths(files.begin(), files.end());
  if (!plan.rules.empty()) {
    std::vector<FileRef> refs = refs_of(paths);
    rules::CompiledChain chain(counting_from(plan.rules, numbered));
    preview.rename = rules::build_rename_preview(refs, chain);
    for (std::size_t i = 0; i < paths.size() && i < preview.rename.items.size(); ++i)
      paths[i] = rules::target_path(paths[i], preview.rename.items[i].new_name);
  }
  if (!plan.image_ops.empty()) {
    // The files as they are now, chosen by the name they will have; an
    // output is what the file operations would then take.
    std::vector<std::size_t> which;
    std::vector<std::string> images;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (image::is_image_path(paths[i])) {
        which.push_back(i);
        images.push_back(files[i]);
      }
    }
    preview.images = image::preview_image_ops(images, plan.image_ops);
    // The run writes each output beside the renamed file, under its name.
    for (std::size_t k = 0; k < which.size() && k < preview.images.size(); ++k) {
      if (!preview.images[k].new_path)
        continue;
      paths[which[k]] = image::output_path_for(paths[which[k]], plan.image_ops);
      preview.images[k].new_path = paths[which[k]];
    }
  }
  if (!plan.file_ops.empty()) {
    std::vector<FileRef> refs = refs_of(paths);
    // Files the runs before have yet to rename or write are read where
    // their content lies now: an image output's size and date are its
    // input's until it is written.
    std::vector<std::string> now(files.begin(), files.end());
    if (auto ops = fileops::preview_file_ops(refs, plan.file_ops, now))
      preview.file_ops = std::move(*ops);
    else
      preview.file_ops_refused = ops.error().display();
  }
  return preview;
}

}  // namespace parvex_lib::apply
