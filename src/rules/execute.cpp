// The rename run: check, journal the plan, move every file to a temporary
// name, mark the journal, move every file to its new name, record. Because
// every file has left its old name before any file takes a new one, a batch
// may exchange names among its own files. A run cut short is put back by
// the journal at the next start.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>

#include "diagnostics/diagnostics.hpp"
#include "platform/platform.hpp"
#include "rules/rules.hpp"
#include "undo/journal.hpp"

namespace parvex_lib::rules {
namespace {

namespace fs = std::filesystem;
using platform::IoResult;

// The three places of one file during a run.
struct PlannedFile {
  fs::path original;
  fs::path temporary;
  fs::path renamed;
  std::string renamed_text;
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
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileRef& file = files[i];
    std::string temporary = fmt::format("__parvex_tmp_{}__{}", i, file.display_name);
    std::string renamed = target_path(file.path, preview.items[i].new_name);
    planned.push_back({platform::path_from_utf8(file.path),
                       platform::path_from_utf8(target_path(file.path, temporary)),
                       platform::path_from_utf8(renamed), std::move(renamed)});
  }
  return planned;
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

// What a later start needs to put every file back.
json::Value journal_plan(const std::vector<PlannedFile>& planned) {
  json::Array files;
  files.reserve(planned.size());
  for (const PlannedFile& f : planned)
    files.emplace_back(json::Array{platform::path_to_utf8(f.original),
                                   platform::path_to_utf8(f.temporary), f.renamed_text});
  return json::Value(json::Object{{"files", json::Value(std::move(files))}});
}

AppResult<void> move_all(std::span<const FileRef> files, const RenamePreview& preview,
                         const std::vector<PlannedFile>& planned) {
  undo::RunJournal run_journal =
      TRY(undo::RunJournal::begin(undo::Operation::rename, journal_plan(planned)));
  MoveJournal journal;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    auto moved = journal.move(planned[i].original, planned[i].temporary);
    if (!moved) {
      journal.roll_back();
      return std::unexpected(AppError::file_op(
          fmt::format("临时重命名失败 {}: {}", files[i].path, moved.error().display())));
    }
  }
  // From here on a file may hold another's original name.
  if (auto marked = run_journal.mark("final"); !marked) {
    journal.roll_back();
    return std::unexpected(marked.error());
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    auto moved = journal.move(planned[i].temporary, planned[i].renamed);
    if (!moved) {
      journal.roll_back();
      return std::unexpected(AppError::file_op(fmt::format(
          "最终重命名失败 {}: {}", preview.items[i].new_name, moved.error().display())));
    }
  }
  return {};
}

}  // namespace

AppResult<std::vector<Move>> execute_rename(std::span<const FileRef> files,
                                            const CompiledChain& chain, undo::UndoState& undo) {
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
  undo::record_operation(undo, undo::Operation::rename, changes);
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
