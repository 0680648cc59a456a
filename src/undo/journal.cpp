#include "undo/journal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "diagnostics/diagnostics.hpp"

namespace parvex_lib::undo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "parvex_lib::undo";
constexpr std::string_view kPlanSuffix = ".json";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kNotesSuffix = ".notes";

struct JournalFolder {
  std::mutex mutex;
  fs::path folder;
};

JournalFolder& journal_folder() {
  static JournalFolder value;
  return value;
}

Guarded<std::vector<RecoveredRun>>& pending_notices() {
  static Guarded<std::vector<RecoveredRun>> value;
  return value;
}

fs::path current_folder() {
  JournalFolder& j = journal_folder();
  std::lock_guard lock(j.mutex);
  return j.folder;
}

fs::path with_suffix(const fs::path& base, std::string_view suffix) {
  fs::path path = base;
  path += platform::path_from_utf8(suffix);
  return path;
}

// Names sort in the order the runs began.
std::string new_journal_id() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return fmt::format("{:020}-", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
         platform::random_hex(6);
}

std::string text(const fs::path& path) {
  return platform::path_to_utf8(path);
}

// ---- Recovery, by operation -------------------------------------------------

// The strings of an array member, or of an array element that is an array.
std::vector<std::string> strings_of(const json::Value* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->is_array())
    return out;
  for (const json::Value& v : array->as_array())
    out.push_back(v.is_string() ? v.as_string() : std::string());
  return out;
}

void move_back(const fs::path& from, const fs::path& to, RecoveredRun& run) {
  if (auto moved = platform::rename_no_replace(from, to); moved)
    ++run.files;
  else
    run.failures.push_back(
        fmt::format("{} → {}: {}", text(from), text(to), moved.error().display()));
}

std::vector<std::vector<fs::path>> paths_of(const json::Value* list, std::size_t width) {
  std::vector<std::vector<fs::path>> out;
  if (list == nullptr || !list->is_array())
    return out;
  for (const json::Value& entry : list->as_array()) {
    std::vector<std::string> p = strings_of(&entry);
    if (p.size() != width)
      continue;
    std::vector<fs::path> paths;
    for (const std::string& text : p)
      paths.push_back(platform::path_from_utf8(text));
    out.push_back(std::move(paths));
  }
  return out;
}

// Every file goes back to its original name, in the opposite order of the
// run. First the files that went through temporary names ("files":
// [original, temporary, renamed]): before the "final" mark none has a new
// name, so each one under its temporary name goes straight back; after it
// each is under its temporary or its new name, and those under new names go
// to their temporary names first, so that no original name is still taken
// when they go back. Then the straight moves ("straight": [from, to]), made
// one after another before any file left for a temporary name: those made
// are the ones up to the last whose source is empty and whose target is
// there (a move not made still has its file at its source), taken back
// newest first.
void recover_rename(const json::Value& plan, bool final, RecoveredRun& run) {
  const auto ringed = paths_of(plan.find("files"), 3);
  if (final) {
    for (const auto& f : ringed) {
      if (!platform::entry_exists(f[1]) && platform::entry_exists(f[2])) {
        auto parked = platform::rename_no_replace(f[2], f[1]);
        if (!parked)
          run.failures.push_back(fmt::format("{}: {}", text(f[2]), parked.error().display()));
      }
    }
  }
  for (const auto& f : ringed) {
    if (platform::entry_exists(f[1]))
      move_back(f[1], f[0], run);
  }
  const auto straight = paths_of(plan.find("straight"), 2);
  std::size_t made = straight.size();
  while (made > 0 && !(platform::entry_exists(straight[made - 1][1]) &&
                       !platform::entry_exists(straight[made - 1][0])))
    --made;
  for (std::size_t i = made; i-- > 0;)
    move_back(straight[i][1], straight[i][0], run);
}

// The complete lines of a notes file, read as JSON; a line cut short was
// being written when the run ended, so what it names had not begun.
std::vector<json::Value> note_lines(std::string_view notes) {
  std::vector<json::Value> lines;
  std::size_t at = 0;
  while (at < notes.size()) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string::npos)
      break;
    if (auto line = json::parse(notes.substr(at, end - at)))
      lines.push_back(std::move(*line));
    at = end + 1;
  }
  return lines;
}

// The run's temporary files go. The files it already replaced (their old
// bytes are in its backups) and the new files it made (noted before each
// was written) become one undo record, so the run can still be undone.
void recover_image(const json::Value& plan, std::string_view notes, UndoState& undo,
                   RecoveredRun& run) {
  for (const std::string& temporary : strings_of(plan.find("temporaries"))) {
    fs::path path = platform::path_from_utf8(temporary);
    if (!platform::entry_exists(path))
      continue;
    if (auto removed = platform::remove_file(path); removed)
      ++run.files;
    else
      run.failures.push_back(fmt::format("{}: {}", temporary, removed.error().display()));
  }
  std::vector<std::string> inputs = strings_of(plan.find("inputs"));
  std::vector<std::string> outputs = strings_of(plan.find("outputs"));
  const json::Value* folder = plan.find("backups");
  std::unique_ptr<Backups> backups;
  if (folder != nullptr && folder->is_string() && !folder->as_string().empty())
    backups = Backups::adopt(platform::path_from_utf8(folder->as_string()));
  std::vector<bool> made(outputs.size(), false);
  for (const json::Value& line : note_lines(notes)) {
    if (line.kind() == json::Kind::UInt && line.as_uint() < made.size())
      made[line.as_uint()] = true;
  }
  std::vector<Change> changes;
  for (std::size_t i = 0; i < outputs.size() && i < inputs.size(); ++i) {
    fs::path backup = backups ? backups->path_for(i) : fs::path();
    if (backups && platform::entry_exists(backup))
      changes.push_back({inputs[i], outputs[i], true, text(backup)});
    else if (made[i] && platform::entry_exists(platform::path_from_utf8(outputs[i])))
      changes.push_back({.original_path = inputs[i], .new_path = outputs[i]});
  }
  run.recorded = changes.size();
  if (!changes.empty())
    run.record_id = record_operation(undo, Operation::ImageProcess, changes, std::move(backups));
}

// Each file's last note names where it went, if it went anywhere (a move
// to a taken name is noted, fails and is noted again under the next name).
// That move was made when its source is gone and its target is there.
void recover_file_moves(std::string_view notes, UndoState& undo, RecoveredRun& run) {
  std::vector<std::pair<std::string, std::string>> last;  // in the order first noted
  for (const json::Value& line : note_lines(notes)) {
    std::vector<std::string> move = strings_of(&line);
    if (move.size() != 2)
      continue;
    auto same = std::ranges::find(last, move[0], &std::pair<std::string, std::string>::first);
    if (same != last.end())
      same->second = move[1];
    else
      last.emplace_back(move[0], move[1]);
  }
  std::vector<Change> moves;
  for (const auto& [from, to] : last) {
    if (!platform::entry_exists(platform::path_from_utf8(from)) &&
        platform::entry_exists(platform::path_from_utf8(to)))
      moves.push_back({.original_path = from, .new_path = to});
  }
  run.files = moves.size();
  run.recorded = moves.size();
  if (!moves.empty())
    run.record_id = record_operation(undo, Operation::FileMove, moves);
}

std::string describe(const RecoveredRun& run) {
  std::string what;
  switch (run.run) {
    case JournalledRun::Rename:
      what = fmt::format("中断的重命名已恢复: {} 个文件回到原名", run.files);
      break;
    case JournalledRun::ImageProcess:
      what = fmt::format("中断的图片处理已清理: 删除 {} 个临时文件, {} 个已写入的文件可以撤销",
                         run.files, run.recorded);
      break;
    case JournalledRun::FileMove:
      what = fmt::format("中断的文件移动已记录: {} 个已移动的文件可以撤销", run.files);
      break;
    case JournalledRun::Undo:
      what = fmt::format("中断的撤销已完成: {} 个文件已恢复", run.files);
      break;
  }
  for (const std::string& failure : run.failures)
    what += fmt::format("; 未能恢复 {}", failure);
  return what;
}

void remove_journal_files(const fs::path& base) {
  // The plan first: without it nothing is taken for an unfinished run.
  (void)platform::remove_file(with_suffix(base, kPlanSuffix));
  // Its marks and notes, and what a write of the plan cut short left
  // (".<id>.json.<random>").
  std::string id = text(base.filename());
  std::string lock_name = id + std::string(kLockSuffix);
  if (auto entries = platform::list_folder(base.parent_path(), platform::Links::Keep)) {
    for (const platform::FolderEntry& e : *entries) {
      const std::string& name = e.name;
      if ((name.starts_with(id + ".") || name.starts_with("." + id + ".")) && name != lock_name)
        (void)platform::remove_file(e.path);
    }
  }
  (void)platform::remove_file(with_suffix(base, kLockSuffix));
  (void)platform::sync_folder(base.parent_path());
}

// The run a journal's plan file names; nothing for one that names none.
std::optional<JournalledRun> journalled_run_of(const json::Value& journal) {
  const json::Value* operation = journal.is_object() ? journal.find("operation") : nullptr;
  if (operation == nullptr || !operation->is_string())
    return std::nullopt;
  for (JournalledRun run : {JournalledRun::Rename, JournalledRun::ImageProcess,
                            JournalledRun::FileMove, JournalledRun::Undo})
    if (journalled_run_name(run) == operation->as_string())
      return run;
  return std::nullopt;
}

// Puts right what the run of `plan` left, by its kind.
void finish_recovery(const json::Value& plan, const fs::path& base, UndoState& undo,
                     RecoveredRun& run) {
  bool final = platform::entry_exists(with_suffix(base, "." + std::string(kFinalStep)));
  std::string notes = platform::read_file(with_suffix(base, kNotesSuffix)).value_or("");
  switch (run.run) {
    case JournalledRun::Rename:
      return recover_rename(plan, final, run);
    case JournalledRun::Undo: {
      UndoOutcome outcome = finish_undo(plan, final ? UndoPhase::Parked : UndoPhase::Parking);
      run.files = outcome.files;
      run.failures = std::move(outcome.not_restored);
      return;
    }
    case JournalledRun::ImageProcess:
      return recover_image(plan, notes, undo, run);
    case JournalledRun::FileMove:
      return recover_file_moves(notes, undo, run);
  }
}

std::optional<RecoveredRun> recover_one(const fs::path& base, UndoState& undo) {
  std::optional<json::Value> journal;
  if (auto plan_text = platform::read_file(with_suffix(base, kPlanSuffix))) {
    if (auto parsed = json::parse(*plan_text))
      journal = std::move(*parsed);
  }
  // A plan that cannot be read was never complete: its run touched nothing.
  std::optional<JournalledRun> kind = journal ? journalled_run_of(*journal) : std::nullopt;
  RecoveredRun run;
  if (kind) {
    run.run = *kind;
    static const json::Value kNothing;
    const json::Value* plan = journal->find("plan");
    finish_recovery(plan != nullptr ? *plan : kNothing, base, undo, run);
  }
  remove_journal_files(base);
  if (!kind)
    return std::nullopt;
  diagnostics::log(diagnostics::Level::Warn, kTarget, describe(run));
  pending_notices().lock()->push_back(run);
  return run;
}

AppError journal_failure(const platform::IoError& error) {
  return AppError::file_op(fmt::format("无法写入运行日志: {}", error.display()));
}

}  // namespace

void set_journal_folder(fs::path folder) {
  JournalFolder& j = journal_folder();
  std::lock_guard lock(j.mutex);
  j.folder = std::move(folder);
}

AppResult<RunJournal> RunJournal::begin(Operation operation, const json::Value& plan) {
  return start(operation_name(operation), plan);
}

AppResult<RunJournal> RunJournal::begin_undo(const json::Value& plan) {
  return start(journalled_run_name(JournalledRun::Undo), plan);
}

AppResult<RunJournal> RunJournal::start(std::string_view operation, const json::Value& plan) {
  RunJournal journal;
  fs::path folder = current_folder();
  if (folder.empty())
    return journal;
  auto failed = [](const platform::IoError& e) { return std::unexpected(journal_failure(e)); };
  if (auto made = platform::create_directories(folder); !made)
    return failed(made.error());
  fs::path base = folder / new_journal_id();
  // The lock comes before the plan, so that no one finds the plan unheld.
  auto lock = platform::FileLock::try_lock(with_suffix(base, kLockSuffix));
  if (!lock || !*lock)
    return failed(lock ? platform::IoError{0, "the journal is in use"} : lock.error());
  journal.m_base = base;
  journal.m_lock = std::move(*lock);
  std::string text =
      json::to_compact(json::Value(json::Object{{"operation", operation}, {"plan", plan}}));
  if (auto written = platform::write_file_replacing(with_suffix(base, kPlanSuffix), text); !written)
    return failed(written.error());
  if (auto synced = platform::sync_folder(folder); !synced)
    return failed(synced.error());
  return journal;
}

RunJournal::RunJournal(RunJournal&& other) noexcept
    : m_base(std::move(other.m_base)),
      m_lock(std::move(other.m_lock)),
      m_notes(std::move(other.m_notes)),
      m_notes_mutex(std::move(other.m_notes_mutex)) {
  other.m_base.clear();
  other.m_notes.reset();
}

RunJournal::~RunJournal() {
  // Closed first: Windows removes no file that is still open.
  m_notes.reset();
  if (!m_base.empty())
    remove_journal_files(m_base);
}

AppResult<void> RunJournal::mark(std::string_view step) {
  if (m_base.empty())
    return {};
  fs::path marker = with_suffix(m_base, "." + std::string(step));
  if (auto written = platform::write_file_replacing(marker, ""); !written)
    return std::unexpected(journal_failure(written.error()));
  if (auto synced = platform::sync_folder(m_base.parent_path()); !synced)
    return std::unexpected(journal_failure(synced.error()));
  return {};
}

void RunJournal::note(const json::Value& line) {
  if (m_base.empty())
    return;
  std::lock_guard lock(*m_notes_mutex);
  if (!m_notes) {
    auto opened = platform::open_for_append(with_suffix(m_base, kNotesSuffix));
    if (!opened)
      return;
    m_notes = std::move(*opened);
  }
  // Each line reaches the system as soon as it is written.
  (void)m_notes->write(json::to_compact(line) + "\n");
  (void)m_notes->flush();
}

std::vector<RecoveredRun> recover_unfinished_runs(UndoState& undo) {
  fs::path folder = current_folder();
  std::vector<RecoveredRun> recovered;
  if (folder.empty())
    return recovered;
  auto entries = platform::list_folder(folder, platform::Links::Keep);
  if (!entries)
    return recovered;
  std::vector<fs::path> bases;
  for (const platform::FolderEntry& e : *entries) {
    const std::string& name = e.name;
    // Every journal has its lock file; a lock without a plan is a run that
    // ended before its plan was complete.
    if (name.ends_with(kLockSuffix))
      bases.push_back(folder /
                      platform::path_from_utf8(name.substr(0, name.size() - kLockSuffix.size())));
  }
  std::sort(bases.begin(), bases.end());
  for (const fs::path& base : bases) {
    auto lock = platform::FileLock::try_lock(with_suffix(base, kLockSuffix));
    if (!lock || !*lock)
      continue;  // a live run's, or not ours to judge
    if (auto run = recover_one(base, undo))
      recovered.push_back(std::move(*run));
  }
  return recovered;
}

std::string_view journalled_run_name(JournalledRun run) {
  switch (run) {
    case JournalledRun::Rename:
      return operation_name(Operation::Rename);
    case JournalledRun::ImageProcess:
      return operation_name(Operation::ImageProcess);
    case JournalledRun::FileMove:
      return operation_name(Operation::FileMove);
    case JournalledRun::Undo:
      return "undo";
  }
  return {};
}

std::vector<RecoveredRun> take_recovery_notices() {
  return std::exchange(*pending_notices().lock(), {});
}

void write_recovered_run(json::Writer& w, const RecoveredRun& run) {
  w.begin_object();
  w.member("operation", journalled_run_name(run.run));
  w.member("files", static_cast<std::uint64_t>(run.files));
  w.member("recorded", static_cast<std::uint64_t>(run.recorded));
  w.key("failures");
  w.begin_array();
  for (const std::string& failure : run.failures)
    w.string(failure);
  w.end_array();
  w.member("record_id",
           run.record_id.empty() ? std::nullopt : std::optional<std::string>(run.record_id));
  w.end_object();
}

}  // namespace parvex_lib::undo
