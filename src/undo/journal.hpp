#pragma once

// Journals of the runs that move or replace files, so that a run cut short
// (the power fails, the process is killed) is finished at the next start.
//
//   undo::set_journal_folder(data_dir / "journal");          // once, at start
//   auto journal = TRY(undo::RunJournal::begin(Operation::Rename, plan));
//   ... move files; journal.mark("final") between phases, if it has them ...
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
//                   run does; plan {"straight": [[from, to], ...] in the order
//                   they are made, "files": [[original, temporary, renamed],
//                   ...] moved after them, marked "final" once all are under
//                   their temporary names}
//   "image_process" the run's temporary files are removed (only those the
//                   plan names); the files it already wrote become one undo
//                   record. Plan {"inputs", "outputs", "temporaries": [path,
//                   ...], "backups": the run's backup folder or null}, and
//                   one note per new output, its index, written before it
//   "file_move"     the moves already made become one undo record; plan {}
//                   and one note per move, [from, to], written before it
//   "undo"          the undo is finished (undo::finish_undo), its files
//                   all parked once it is marked "final"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

// The mark of a run's second phase, which recovery reads.
inline constexpr std::string_view kFinalStep = "final";

// The journal of one run, removed when the object goes.
class RunJournal {
 public:
  // Writes `plan` durably before the run starts. A run that cannot keep its
  // journal does not start: it fails with that reason.
  static AppResult<RunJournal> begin(Operation operation, const json::Value& plan);
  // The same for an undo (see finish_undo for its plan).
  static AppResult<RunJournal> begin_undo(const json::Value& plan);
  RunJournal(RunJournal&& other) noexcept;
  RunJournal& operator=(RunJournal&&) = delete;
  ~RunJournal();

  // Records durably that the run has reached `step` (kFinalStep: a rename
  // has moved every file to its temporary name; an undo has parked every
  // file it replaces).
  AppResult<void> mark(std::string_view step);
  // Appends one line for recovery to read (a move about to be made). Not
  // flushed: it survives the process, and the move it names is checked on
  // disk anyway. Safe to call from several threads.
  void note(const json::Value& line);

 private:
  RunJournal() = default;
  static AppResult<RunJournal> start(std::string_view operation, const json::Value& plan);
  std::filesystem::path m_base;  // folder / id; empty when no journal is kept
  std::unique_ptr<platform::FileLock> m_lock;
  std::optional<platform::AppendFile> m_notes;  // opened at the first note
  std::unique_ptr<std::mutex> m_notes_mutex = std::make_unique<std::mutex>();
};

// What recovery did with one interrupted run.
// What a journal was kept for: a run that the history records, or an undo.
// Journals and the page name them "rename", "image_process", "file_move"
// and "undo".
enum class JournalledRun { Rename, ImageProcess, FileMove, Undo };
std::string_view journalled_run_name(JournalledRun run);

struct RecoveredRun {
  JournalledRun run = JournalledRun::Rename;
  std::size_t files = 0;              // files put back, removed or recorded
  std::size_t recorded = 0;           // files in the undo record made for them
  std::vector<std::string> failures;  // files it could not put right
  std::string record_id;              // the undo record made for moves, if any
};

// Finishes every journal that no live run holds, oldest first, and removes
// it. Each one is logged as a warning and kept for the page to show once.
std::vector<RecoveredRun> recover_unfinished_runs(UndoState& undo);

// The runs recovered since the last call, oldest first; each is handed out
// once. The front ends show them as notices.
std::vector<RecoveredRun> take_recovery_notices();

// {"operation","files","recorded","failures","record_id"} (record_id null
// when no record was made).
void write_recovered_run(json::Writer& w, const RecoveredRun& run);

}  // namespace parvex_lib::undo
