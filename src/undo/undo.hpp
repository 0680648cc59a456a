#pragma once

// The undo history: the most recent runs that changed files, newest last,
// at most 50. Runs hand in a record with record_operation() after their
// file work; the commands list, undo and clear it.
//
//   undo::record_operation(undo, Operation::rename, changes);
//   undo::record_operation(undo, Operation::image_process, changes, std::move(backups));
//
// How each operation is undone:
//   rename, file_move  every file moves back from new_path to original_path.
//                      Moves back go through temporary names and never
//                      replace a file, so a run that swapped names is undone
//                      correctly and a file that has since taken an original
//                      name is left alone.
//   image_process      a file the run replaced gets its old bytes back from
//                      its backup; a file the run made is removed. A replaced
//                      file whose backup is gone is left as it is, and the
//                      undo says so.

#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"
#include "undo/backups.hpp"

namespace parvex_lib::undo {

enum class Operation { rename, image_process, file_move };

// "rename", "image_process", "file_move".
std::string_view operation_name(Operation operation);

// One file a run moved or wrote.
struct Change {
  std::string original_path;
  std::string new_path;
  // Image runs: new_path held a file before the run wrote it.
  bool replaced = false;
  // ... and where that file's bytes are kept; empty when none could be.
  std::string backup_path{};

  friend bool operator==(const Change&, const Change&) = default;
};

struct UndoRecord {
  std::string id;
  std::string timestamp;
  Operation operation;
  std::vector<Change> changes;
  std::unique_ptr<Backups> backups;  // removed when the record goes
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
// is dropped, with its backups, when there are more than 50.
std::string record_operation(UndoState& state, Operation operation, std::span<const Change> changes,
                             std::unique_ptr<Backups> backups = nullptr);

// Adds a record made elsewhere (handed over by another program), keeping
// its id and time, as record_operation() adds a new one.
void add_record(UndoState& state, UndoRecord record);

// One summary per record, newest first.
std::vector<UndoSummary> list_undo(UndoState& state);

// Removes the record with this id and reverses what it did, file by file;
// moves that cannot be reversed are skipped. Fails with the message
// "未找到该操作记录" when no record has the id, and, after doing what it
// could, with a message naming the replaced files it could not restore.
AppResult<void> undo_operation(UndoState& state, std::string_view id);

// What an undo did: the files it put back, and those it could not.
struct UndoOutcome {
  std::size_t files = 0;
  std::vector<std::string> not_restored;
};

// Finishes an undo that was cut short, from the plan its journal holds;
// `parked`: it had moved every file aside already. Used by recovery.
UndoOutcome finish_undo(const json::Value& plan, bool parked);

// Discards every record, with the backups.
void clear_undo(UndoState& state);

// Writes a summary as {"id","timestamp","operation","file_count","description"}.
void write_summary(json::Writer& w, const UndoSummary& s);

}  // namespace parvex_lib::undo
