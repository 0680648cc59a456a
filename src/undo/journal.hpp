#pragma once

// Journals of the runs that move or replace files, so that a run cut short
// (the power fails, the process is killed) is finished at the next start.
//
//   undo::set_journal_folder(data_dir / "journal");          // once, at start
//   auto journal = TRY(undo::RunJournal::begin("rename", plan));
//   ... move files; journal.mark("final") between phases ...
//   // the journal goes when `journal` does: the run ended, well or not
//
//   auto recovered = undo::recover_unfinished_runs(undo_state);   // at start
//
// A journal holds the run's plan, written and flushed before the first file
// is touched. Files need no flush of their own: which step a file had
// reached is read back from the names that exist. A live run holds a lock
// on its journal, so a second program on the same data folder never takes
// a running run for an interrupted one.
//
// What recovery does, by operation:
//   "rename"        every file goes back to its original name, as a failed
//                   run does; plan {"files": [[original, temporary, renamed], ...]}
//   "image_process" the run's temporary files are removed (only those the
//                   plan names); plan {"temporaries": [path, ...]}
//   "file_move"     the moves already made become one undo record; plan {}
//                   and one note per move, [from, to], written before it

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::undo {

// Where journals are kept; without it (unit tests of the runs) runs keep
// none and recovery finds nothing.
void set_journal_folder(std::filesystem::path folder);

// The journal of one run, removed when the object goes.
class RunJournal {
 public:
  // Writes `plan` durably before the run starts. A run that cannot keep its
  // journal does not start: it fails with that reason.
  static AppResult<RunJournal> begin(std::string_view operation, const json::Value& plan);
  RunJournal(RunJournal&& other) noexcept;
  RunJournal& operator=(RunJournal&&) = delete;
  ~RunJournal();

  // Records durably that the run has reached `step` ("final": a rename has
  // moved every file to its temporary name).
  AppResult<void> mark(std::string_view step);
  // Appends one line for recovery to read (a move about to be made). Not
  // flushed: it survives the process, and the move it names is checked on
  // disk anyway.
  void note(const json::Value& line);

 private:
  RunJournal() = default;
  std::filesystem::path m_base;  // folder / id; empty when no journal is kept
  std::unique_ptr<platform::FileLock> m_lock;
  std::FILE* m_notes = nullptr;
};

// What recovery did with one interrupted run.
struct RecoveredRun {
  std::string operation;
  std::size_t files = 0;              // files put back, removed or recorded
  std::vector<std::string> failures;  // files it could not put right
  std::string record_id;              // the undo record made for moves, if any
};

// Finishes every journal that no live run holds, oldest first, and removes
// it. Each one is logged as a warning.
std::vector<RecoveredRun> recover_unfinished_runs(UndoState& undo);

}  // namespace parvex_lib::undo
