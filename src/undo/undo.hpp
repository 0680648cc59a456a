#pragma once

// The undo history: the most recent runs that changed files, newest last,
// at most 50. Runs hand in a record with record_operation() after their
// file work; the commands list, undo and clear it.
//
//   undo::record_operation(undo, Operation::Rename, changes);
//   undo::record_operation(undo, Operation::ImageProcess, changes, std::move(backups));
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
//   file_move          after the moves back, read-only, hidden and the file
//                      times a file run changed are put back as they were,
//                      and the category folders it made go when empty.
//
// An undo that cannot bring every file back says how many it could not,
// and why.

#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"
#include "undo/backups.hpp"

namespace parvex_lib::undo {

enum class Operation { Rename, ImageProcess, FileMove };

// "rename", "image_process", "file_move".
std::string_view operation_name(Operation operation);
// The operation a name stands for; nothing for any other text.
std::optional<Operation> operation_from_name(std::string_view name);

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

// Where a run was started.
enum class SourceKind { Page, Watcher, Apply };

// "page", "watcher", "apply".
std::string_view source_name(SourceKind kind);

struct Source {
  SourceKind kind = SourceKind::Page;
  std::string folder{};  // the watcher's folder; empty otherwise

  friend bool operator==(const Source&, const Source&) = default;
};

// A file's attributes and times before a file run changed them; only what
// the run changed is kept. `path` is the path the run was given, which is
// where the moves back bring the file.
struct AttributeState {
  std::string path;
  std::optional<bool> read_only{};
  std::optional<bool> hidden{};
  std::optional<std::chrono::system_clock::time_point> modified{};
  std::optional<std::chrono::system_clock::time_point> created{};

  friend bool operator==(const AttributeState&, const AttributeState&) = default;
};

// {"path","read_only","hidden","modified","created"}, the times in
// nanoseconds since 1970 (UTC), what was not changed as null; and back.
json::Value attribute_state_json(const AttributeState& state);
std::optional<AttributeState> attribute_state_from(const json::Value& v);
// Those of an array of them, entries that do not read left out; none for a
// value that is missing (null) or not an array. Likewise the texts of an
// array of texts.
std::vector<AttributeState> attribute_states_from(const json::Value* array);
std::vector<std::string> texts_from(const json::Value* array);

// What a run hands the history besides its changes.
struct RecordExtras {
  std::vector<AttributeState> attributes{};
  // Folders the run made, parents before children; the undo removes those
  // left empty, children first.
  std::vector<std::string> made_folders{};
  Source source{};
};

struct UndoRecord {
  std::string id;
  std::string timestamp;
  Operation operation;
  std::vector<Change> changes;
  std::unique_ptr<Backups> backups;  // removed when the record goes
  RecordExtras extras{};
};

inline constexpr std::size_t kMaxRecords = 50;

using UndoState = Guarded<std::deque<UndoRecord>>;

struct UndoSummary {
  std::string id;
  std::string timestamp;
  std::string operation;
  std::size_t file_count = 0;
  std::string description;
  std::string source;                 // source_name()
  std::optional<std::string> folder;  // the watcher's folder
};

// Adds a record for a finished run and yields its new id. The oldest record
// is dropped, with its backups, when there are more than 50.
std::string record_operation(UndoState& state, Operation operation, std::span<const Change> changes,
                             std::unique_ptr<Backups> backups = nullptr, RecordExtras extras = {});

// Adds a record made elsewhere (handed over by another program), keeping
// its id and time, as record_operation() adds a new one.
void add_record(UndoState& state, UndoRecord record);

// One summary per record, newest first.
std::vector<UndoSummary> list_undo(UndoState& state);

// Removes the record with this id and reverses what it did, file by file;
// what cannot be reversed is skipped and the rest still done. Fails with
// the message "未找到该操作记录" when no record has the id, and, after doing
// what it could, with "{n} 个文件未能恢复: {path} ({why}); ..." (the first
// five named, then "等") when any file did not come back as it was.
AppResult<void> undo_operation(UndoState& state, std::string_view id);

// What an undo did: the files it put back, and those it could not, each
// as "{path} ({why})".
struct UndoOutcome {
  std::size_t files = 0;
  std::vector<std::string> not_restored;
};

// One thing an undo will do.
enum class StepAction { MoveBack, Remove, RestoreBytes, RestoreAttributes, RemoveFolder };

// "move_back", "remove", "restore_bytes", "restore_attributes", "remove_folder".
std::string_view step_action_name(StepAction action);

struct UndoStep {
  StepAction action;
  std::string path;               // the file or folder as it is now
  std::optional<std::string> to;  // move_back: where it goes back to

  friend bool operator==(const UndoStep&, const UndoStep&) = default;
};

struct UndoDetails {
  UndoSummary summary;
  std::vector<UndoStep> steps;  // in the order the undo takes them, at most `limit`
  std::size_t more = 0;         // steps left out of the list
};

// What undoing the record with this id would do, touching nothing; every
// step unless `limit` says otherwise. (The page follows every file an undo
// moves back, so the command lists them all: a record is never longer than
// the run's own list of files.) Fails with "未找到该操作记录" when no record
// has the id.
AppResult<UndoDetails> undo_details(UndoState& state, std::string_view id,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max());

// {"id",...summary...,"steps":[{"action","path","to"}...],"more"}.
void write_details(json::Writer& w, const UndoDetails& d);

// How far an undo that was cut short had come: whether it had moved every
// file it replaces aside (its journal's final mark).
enum class UndoPhase { Parking, Parked };

// Finishes an undo that was cut short, from the plan its journal holds and
// the phase it had reached. Used by recovery.
UndoOutcome finish_undo(const json::Value& plan, UndoPhase phase);

// Discards every record, with the backups.
void clear_undo(UndoState& state);

// Writes a summary as {"id","timestamp","operation","file_count",
// "description","source","folder"}.
void write_summary(json::Writer& w, const UndoSummary& s);

}  // namespace parvex_lib::undo
