// The rename run: check, journal the order of the moves, move, record.
// Each file goes straight to its new name once no file of the batch still
// holds that name. Files that wait on each other in a ring (a → b while
// b → a), and names that change only in case, go through temporary names:
// all of them leave their old names before any takes a new one, so a batch
// may exchange names among its own files. A run cut short is put back by
// the journal at the next start.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/unistr.h>

#include <deque>
#include <filesystem>
#include <unordered_map>

#include "diagnostics/diagnostics.hpp"
#include "platform/platform.hpp"
#include "rules/rules.hpp"
#include "undo/journal.hpp"

namespace parvex_lib::rules {
namespace {

namespace fs = std::filesystem;
using platform::IoResult;

// The three places of one file during a run; only a file in a ring gets a
// temporary name.
struct PlannedFile {
  fs::path original;
  fs::path temporary;
  fs::path renamed;
  std::string original_text;
  std::string renamed_text;
};

// One move of the run, in the order they are made.
struct Step {
  enum class Kind { straight, to_temporary, from_temporary };
  Kind kind;
  std::size_t file;
  const fs::path* from;
  const fs::path* to;
};

AppResult<void> check_clean(const RenamePreview& preview) {
  if (preview.conflicts > 0)
    return std::unexpected(
        AppError::rule(fmt::format("发现 {} 个命名冲突，请先在预览中解决", preview.conflicts)));
  if (!preview.errors.empty())
    return std::unexpected(AppError::rule(
        fmt::format("发现 {} 个错误: {}", preview.errors.size(), fmt::join(preview.errors, "; "))));
  return {};
}

// The run moves files to the names its check computed: a Date rule read
// again could otherwise write a name that was never checked.
std::vector<PlannedFile> plan(std::span<const FileRef> files, const RenamePreview& preview) {
  std::vector<PlannedFile> planned;
  planned.reserve(files.size());
  TargetPaths targets;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileRef& file = files[i];
    std::string renamed = targets.of(file.path, preview.items[i].new_name);
    planned.push_back({platform::path_from_utf8(file.path),
                       {},
                       platform::path_from_utf8(renamed),
                       file.path,
                       std::move(renamed)});
  }
  return planned;
}

fs::path temporary_path(std::size_t index, const FileRef& file) {
  return platform::path_from_utf8(
      target_path(file.path, fmt::format("__parvex_tmp_{}__{}", index, file.display_name)));
}

// Names compared as a file system that ignores case would compare them, so
// that no move waits on the wrong file anywhere: comparing too loosely only
// orders moves that need no order.
std::string folded(const std::string& path) {
  std::string out;
  icu::UnicodeString::fromUTF8(path).foldCase().toUTF8String(out);
  return out;
}

// The moves in an order that never needs a name another file of the batch
// still holds: a file waits for the files that hold its new name (Kahn's
// order). Files left waiting on each other in rings go through temporary
// names. A file whose name does not change is not moved.
std::vector<Step> order_moves(std::vector<PlannedFile>& planned, std::span<const FileRef> files) {
  const std::size_t n = planned.size();
  std::unordered_map<std::string, std::vector<std::size_t>> holders;  // folded old name → files
  for (std::size_t i = 0; i < n; ++i)
    holders[folded(planned[i].original_text)].push_back(i);
  std::vector<std::size_t> waits_for(n, 0);
  std::vector<std::vector<std::size_t>> waiting_on(n);
  std::vector<bool> stays(n, false);
  std::deque<std::size_t> ready;
  for (std::size_t i = 0; i < n; ++i) {
    if (planned[i].renamed_text == planned[i].original_text) {
      stays[i] = true;
      continue;
    }
    auto found = holders.find(folded(planned[i].renamed_text));
    if (found != holders.end()) {
      for (std::size_t j : found->second) {
        ++waits_for[i];  // j == i: a change of case only, which waits forever
        waiting_on[j].push_back(i);
      }
    }
    if (waits_for[i] == 0)
      ready.push_back(i);
  }
  std::vector<Step> steps;
  steps.reserve(n);
  std::vector<bool> moved(n, false);
  auto leave = [&](std::size_t j) {
    for (std::size_t i : waiting_on[j]) {
      if (--waits_for[i] == 0 && !moved[i] && !stays[i])
        ready.push_back(i);
    }
  };
  // A file whose name stays frees nothing: it never leaves.
  while (!ready.empty()) {
    std::size_t i = ready.front();
    ready.pop_front();
    moved[i] = true;
    steps.push_back({Step::Kind::straight, i, &planned[i].original, &planned[i].renamed});
    leave(i);
  }
  std::vector<std::size_t> ringed;
  for (std::size_t i = 0; i < n; ++i) {
    if (!moved[i] && !stays[i]) {
      ringed.push_back(i);
      planned[i].temporary = temporary_path(i, files[i]);
    }
  }
  for (std::size_t i : ringed)
    steps.push_back({Step::Kind::to_temporary, i, &planned[i].original, &planned[i].temporary});
  for (std::size_t i : ringed)
    steps.push_back({Step::Kind::from_temporary, i, &planned[i].temporary, &planned[i].renamed});
  return steps;
}

// The moves made so far, so that a failed run can take them back.
class MoveJournal {
 public:
  IoResult<void> move(const fs::path& from, const fs::path& to) {
    auto moved = platform::rename_no_replace(from, to);
    if (moved)
      m_done.push_back({&from, &to});
    return moved;
  }

  // Moves every file back, newest move first, so that each file returns to
  // a name that the move after it had not yet taken. A file that cannot be
  // moved back stays where it is, and the others still go back.
  void roll_back() {
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
      auto back = platform::rename_no_replace(*it->to, *it->from);
      if (!back)
        diagnostics::log(diagnostics::Level::Error, "parvex_lib::rules",
                         fmt::format("重命名回滚失败 {} -> {}: {}", platform::path_to_utf8(*it->to),
                                     platform::path_to_utf8(*it->from), back.error().display()));
    }
    m_done.clear();
  }

 private:
  struct Done {
    const fs::path* from;
    const fs::path* to;
  };
  std::vector<Done> m_done;
};

AppResult<void> check_there(const FileRef& file, const fs::path& path) {
  if (platform::entry_exists(path))
    return {};
  auto missing = platform::stat_following_links(path);
  std::string why = missing ? "文件不存在" : missing.error().display();
  return std::unexpected(AppError::file_op(fmt::format("临时重命名失败 {}: {}", file.path, why)));
}

// What a later start needs to put every file back: the straight moves in
// their order, then the files that go through temporary names.
json::Value journal_plan(const std::vector<Step>& steps, const std::vector<PlannedFile>& planned) {
  json::Array straight;
  json::Array ringed;
  for (const Step& step : steps) {
    if (step.kind == Step::Kind::straight)
      straight.emplace_back(
          json::Array{planned[step.file].original_text, planned[step.file].renamed_text});
    else if (step.kind == Step::Kind::to_temporary)
      ringed.emplace_back(json::Array{planned[step.file].original_text,
                                      platform::path_to_utf8(planned[step.file].temporary),
                                      planned[step.file].renamed_text});
  }
  return json::Value(json::Object{{"straight", json::Value(std::move(straight))},
                                  {"files", json::Value(std::move(ringed))}});
}

AppResult<void> move_all(std::span<const FileRef> files, const RenamePreview& preview,
                         std::vector<PlannedFile>& planned) {
  const std::vector<Step> steps = order_moves(planned, files);
  undo::RunJournal run_journal =
      TRY(undo::RunJournal::begin(undo::Operation::Rename, journal_plan(steps, planned)));
  // A file that keeps its name is not moved, but it must be there, as a
  // file that moves must.
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (planned[i].renamed_text == planned[i].original_text)
      TRY_VOID(check_there(files[i], planned[i].original));
  }
  MoveJournal journal;
  bool final = false;
  for (const Step& step : steps) {
    // From here on a file may hold another's original name.
    if (step.kind == Step::Kind::from_temporary && !final) {
      if (auto marked = run_journal.mark(undo::kFinalStep); !marked) {
        journal.roll_back();
        return std::unexpected(marked.error());
      }
      final = true;
    }
    auto moved = journal.move(*step.from, *step.to);
    if (moved)
      continue;
    // A file that could not leave its name (it is not there, say) fails as
    // the move to a temporary name fails; one that could not take its new
    // name, as the move from it.
    const bool left =
        step.kind == Step::Kind::to_temporary ||
        (step.kind == Step::Kind::straight &&
         platform::entry_kind(*step.from, platform::Links::Keep) == platform::EntryKind::Missing);
    journal.roll_back();
    if (left)
      return std::unexpected(AppError::file_op(
          fmt::format("临时重命名失败 {}: {}", files[step.file].path, moved.error().display())));
    return std::unexpected(AppError::file_op(fmt::format(
        "最终重命名失败 {}: {}", preview.items[step.file].new_name, moved.error().display())));
  }
  return {};
}

}  // namespace

AppResult<std::vector<Move>> execute_rename(std::span<const FileRef> files,
                                            const CompiledChain& chain, undo::UndoState& undo,
                                            const undo::Source& source) {
  // A run cut short earlier is put right before this one looks at names.
  undo::recover_unfinished_runs(undo);
  RenamePreview preview = build_rename_preview(files, chain);
  TRY_VOID(check_clean(preview));
  std::vector<PlannedFile> planned = plan(files, preview);
  TRY_VOID(move_all(files, preview, planned));

  std::vector<Move> moves;
  std::vector<undo::Change> changes;
  moves.reserve(files.size());
  changes.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    changes.push_back({.original_path = files[i].path, .new_path = planned[i].renamed_text});
    moves.push_back({files[i].path, std::move(planned[i].renamed_text)});
  }
  undo::record_operation(undo, undo::Operation::Rename, changes, nullptr,
                         undo::RecordExtras{.source = source});
  return moves;
}

void write_moves(json::Writer& w, std::span<const Move> moves) {
  w.begin_array();
  for (const Move& move : moves) {
    w.begin_array();
    w.string(move.original_path);
    w.string(move.new_path);
    w.end_array();
  }
  w.end_array();
}

}  // namespace parvex_lib::rules
