#pragma once

// The undo history: the most recent runs that changed files, newest last,
// at most 50. Runs hand in a record with record_operation() after their
// file work; the commands list, undo and clear it.
//
// Details of the three known operations are an object with one key whose
// value is an array of {"original_path", "new_path"} entries:
//   "rename"        → "renames"    undone by moving new_path back
//   "file_move"     → "moves"      undone by moving new_path back
//   "image_process" → "processed"  undone by removing new_path
// Moves back go through temporary names and never replace a file, so a run
// that swapped names is undone correctly and a file that has since taken
// an original name is left alone. An image entry whose new_path is its
// original_path is left alone: that file is the user's only copy.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"

namespace parvex_lib::undo {

struct UndoRecord {
  std::string id;
  std::string timestamp;
  std::string operation;
  json::Value details;
};

inline constexpr std::size_t kMaxRecords = 50;

using UndoState = Guarded<std::deque<UndoRecord>>;

struct UndoSummary {
  std::string id;
  std::string timestamp;
  std::string operation;
  std::size_t file_count = 0;
  std::string description;
};

// Adds a record for a finished run and yields its new id. The oldest record
// is dropped when there are more than 50.
std::string record_operation(UndoState& state, std::string_view operation, json::Value details);

// One summary per record, newest first.
std::vector<UndoSummary> list_undo(UndoState& state);

// Removes the record with this id and reverses what it did, file by file;
// entries that cannot be reversed are skipped. Fails with the message
// "未找到该操作记录" when no record has the id.
AppResult<void> undo_operation(UndoState& state, std::string_view id);

// Discards every record.
void clear_undo(UndoState& state);

// Writes a summary as {"id","timestamp","operation","file_count","description"}.
void write_summary(json::Writer& w, const UndoSummary& s);

}  // namespace parvex_lib::undo
