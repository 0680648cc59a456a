#include "shell/cli/apply_mode.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

#include "apply/apply.hpp"
#include "intake/intake.hpp"
#include "platform/platform.hpp"
#include "recipes/recipes.hpp"
#include "shell/cli/exit_codes.hpp"
#include "undo/handoff.hpp"

namespace parvex_lib::shell {
namespace {

// ---- Progress -----------------------------------------------------------

std::string_view run_label(apply::Run run) {
  switch (run) {
    case apply::Run::Rename:
      return "rename";
    case apply::Run::Image:
      return "image run";
    case apply::Run::File:
      return "file operations";
  }
  return {};
}

// On a terminal the line is rewritten in place after each file; elsewhere
// (a pipe, a log file) one line is written when each run ends. The lock
// keeps lines whole should a run report from threads of its own.
class RunProgress {
 public:
  void operator()(apply::Run run, std::size_t done, std::size_t total) {
    if (total == 0 || (!m_terminal && done != total))
      return;
    std::lock_guard lock(m_mutex);
    fmt::print(stderr, "{}parvex apply: {} {}/{}{}", m_terminal ? "\r" : "", run_label(run), done,
               total, done == total ? "\n" : "");
    std::fflush(stderr);
  }

 private:
  std::mutex m_mutex;
  bool m_terminal = platform::stderr_is_terminal();
};

// ---- Output -------------------------------------------------------------

void print_failure(std::string_view path, std::string_view error) {
  fmt::print(stderr, "{}: {}\n", path, error);
}

void print_path_failures(const std::vector<intake::PathFailure>& failures) {
  for (const intake::PathFailure& f : failures)
    print_failure(f.path, f.error);
}

// "old → final", then each checksum the file operations computed.
void print_outcome(const apply::FileOutcome& file) {
  std::string line = fmt::format("{} → {}", file.path, file.final_path);
  for (const fileops::FileOpResult& op : file.file_ops) {
    if (op.checksum)
      line += fmt::format("  checksum {}", *op.checksum);
  }
  fmt::print(stdout, "{}\n", line);
}

// Prints the batch and tells whether every file went through.
bool print_batch(const apply::Batch& batch) {
  std::size_t failed = 0;
  for (const apply::FileOutcome& file : batch.files) {
    if (file.error) {
      ++failed;
      print_failure(file.path, *file.error);
    } else {
      print_outcome(file);
    }
  }
  std::fflush(stdout);
  if (failed > 0)
    fmt::print(stderr, "parvex apply: {} of {} files failed\n", failed, batch.files.size());
  return failed == 0;
}

// One line per file: its new name, what stands in the rename's way, and
// whether it goes through the image run. Tells whether the run would go
// through for every file.
bool print_preview_file(const std::string& file, const apply::Preview& preview, std::size_t index,
                        std::size_t& next_image) {
  bool ok = true;
  std::string line = file;
  if (index < preview.rename.items.size()) {
    const rules::RenamePreviewItem& item = preview.rename.items[index];
    line += fmt::format(" → {}", item.new_name);
    if (item.conflict)
      line += "  [conflict: another file gets this name]";
    if (item.error)
      line += fmt::format("  [error: {}]", *item.error);
    ok = !item.conflict && !item.error;
  }
  if (next_image < preview.images.size() && preview.images[next_image].original_path == file) {
    const image::ImageResult& image = preview.images[next_image++];
    line += image.error ? fmt::format("  [image run: {}]", *image.error)
                        : fmt::format("  [image run → {}]", image.new_path.value_or(""));
    ok = ok && !image.error;
  }
  fmt::print(stdout, "{}\n", line);
  return ok;
}

std::string attribute_value_text(const fileops::AttributeValue& v) {
  return std::visit(Overloaded{
                        [](std::monostate) { return std::string("?"); },
                        [](bool b) { return std::string(b ? "true" : "false"); },
                        [](const std::string& s) { return s; },
                    },
                    v);
}

// What one file operation would do to one file, on a line of its own
// under the file's line; whether it would go through.
bool print_file_op_preview(const fileops::FileOpPreview& p) {
  std::string line = fmt::format("  {}", p.operation);
  if (p.new_path)
    line += fmt::format(" → {}", *p.new_path);
  if (p.checksum)
    line += fmt::format(" ({} will be computed)", *p.checksum);
  for (const fileops::AttributeChangePreview& c : p.changes)
    line += fmt::format("  {}: {} → {}", c.field, attribute_value_text(c.before),
                        attribute_value_text(c.after));
  if (p.error)
    line += fmt::format("  [error: {}]", *p.error);
  fmt::print(stdout, "{}\n", line);
  return !p.error;
}

bool print_preview(const apply::Plan& plan, const std::vector<std::string>& files,
                   const apply::Preview& preview) {
  fmt::print(stdout, "Dry run of recipe \"{}\" on {} files; nothing is changed.\n",
             plan.recipe_name, files.size());
  bool ok = true;
  std::size_t next_image = 0;
  std::size_t ops = files.empty() ? 0 : preview.file_ops.size() / files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    ok = print_preview_file(files[i], preview, i, next_image) && ok;
    // One block per operation, each in the order of the files.
    for (std::size_t op = 0; op < ops; ++op)
      ok = print_file_op_preview(preview.file_ops[op * files.size() + i]) && ok;
  }
  if (preview.file_ops_refused) {
    fmt::print(stdout, "The file operations would not run: {}\n", *preview.file_ops_refused);
    ok = false;
  }
  if (preview.rename.conflicts > 0) {
    fmt::print(stdout, "{} files share a new name with another file: the rename would fail.\n",
               preview.rename.conflicts);
  }
  std::fflush(stdout);
  return ok;
}

// ---- The undo history ---------------------------------------------------

// This process ends now, and its history with it: the records go to the
// window or browser mode, which shows them at once when it runs and at its
// next start otherwise.
void hand_over_records(app::SharedState& state) {
  if (undo::hand_over(state.undo) == 0)
    return;
  if (auto dir = app::data_dir())
    (void)platform::SingleInstance::notify(*dir, undo::kHandoffMessage);
}

}  // namespace

std::optional<ApplyRequest> parse_apply_args(std::span<const std::string_view> args) {
  ApplyRequest request;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--") {
      ++i;
      break;
    }
    if (args[i] != "--dry-run")
      return std::nullopt;
    request.dry_run = DryRun::Yes;
  }
  if (args.size() - i < 2)
    return std::nullopt;
  request.recipe = std::string(args[i]);
  for (std::string_view path : args.subspan(i + 1))
    request.paths.emplace_back(path);
  return request;
}

int run_apply(app::SharedState& state, const ApplyRequest& request) {
  auto recipe = recipes::recipe_named_or_in_file(state.recipes, request.recipe);
  if (!recipe) {
    fmt::print(stderr, "{}\n", recipe.error().display());
    return kExitFailed;
  }
  auto plan = apply::plan_of(*recipe);
  if (!plan) {
    fmt::print(stderr, "{}\n", plan.error().display());
    return kExitFailed;
  }
  intake::GatheredFiles gathered = intake::gather_files(request.paths);
  print_path_failures(gathered.failures);
  bool ok = gathered.failures.empty();
  if (request.dry_run == DryRun::Yes) {
    apply::Preview preview = apply::preview_plan(*plan, gathered.files);
    ok = print_preview(*plan, gathered.files, preview) && ok;
    return ok ? kExitOk : kExitFailed;
  }
  if (gathered.files.empty())
    return ok ? kExitOk : kExitFailed;
  // Number rules count from the start of this batch, as a run of the main
  // view over the same files would.
  std::uint64_t numbered = 0;
  RunProgress progress;
  apply::Batch batch = apply::apply_plan(
      *plan, gathered.files, state.undo, numbered,
      [&](apply::Run run, std::size_t done, std::size_t total) { progress(run, done, total); },
      undo::Source{undo::SourceKind::Apply});
  ok = print_batch(batch) && ok;
  hand_over_records(state);
  return ok ? kExitOk : kExitFailed;
}

}  // namespace parvex_lib::shell
