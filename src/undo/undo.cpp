#include "undo/undo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/platform.hpp"
#include "undo/journal.hpp"

namespace parvex_lib::undo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordNotFound = "未找到该操作记录";

std::string describe(Operation operation, std::size_t file_count) {
  switch (operation) {
    case Operation::Rename:
      return fmt::format("重命名 {} 个文件", file_count);
    case Operation::ImageProcess:
      return fmt::format("图片处理 {} 个文件", file_count);
    case Operation::FileMove:
      return fmt::format("文件移动 {} 个文件", file_count);
  }
  return {};
}

// The files a record names: each change, and each file whose attributes
// alone changed.
std::size_t file_count_of(const UndoRecord& record) {
  std::size_t count = record.changes.size();
  for (const AttributeState& a : record.extras.attributes) {
    bool moved = std::ranges::any_of(record.changes,
                                     [&](const Change& c) { return c.original_path == a.path; });
    count += moved ? 0 : 1;
  }
  return count;
}

UndoSummary summarise(const UndoRecord& record) {
  std::size_t count = file_count_of(record);
  const Source& source = record.extras.source;
  return UndoSummary{record.id,
                     record.timestamp,
                     std::string(operation_name(record.operation)),
                     count,
                     describe(record.operation, count),
                     std::string(source_name(source.kind)),
                     source.folder.empty() ? std::nullopt : std::optional(source.folder)};
}

// ---- Reversing a record ------------------------------------------------------

// What an undo does, with the name each file waits under on its way: a
// moved file on its way back, or the restored bytes of an image run's
// replaced file before they take its place.
struct Reversal {
  Operation operation;
  std::vector<Change> changes;
  std::vector<fs::path> parked;
  std::vector<AttributeState> attributes{};
  std::vector<std::string> made_folders{};
};

// A name next to `path` that no run of ours produces, so that parking a file
// there cannot collide with the names being restored.
fs::path parking_name(const fs::path& path, std::size_t index) {
  fs::path name = platform::path_from_utf8(
      fmt::format("__parvex_undo_{}_{}__", index, platform::random_hex(4)));
  name += path.filename();
  return path.parent_path() / name;
}

Reversal reversal_of(const UndoRecord& record) {
  Reversal r{
      record.operation, record.changes, {}, record.extras.attributes, record.extras.made_folders};
  r.parked.reserve(r.changes.size());
  for (std::size_t i = 0; i < r.changes.size(); ++i)
    r.parked.push_back(parking_name(platform::path_from_utf8(r.changes[i].new_path), i));
  return r;
}

// The journal's plan: {"operation", "changes": [[original, new, parked,
// replaced, backup], ...], "attributes": [...], "folders": [...]}.
json::Value plan_of(const Reversal& r) {
  json::Array changes;
  changes.reserve(r.changes.size());
  for (std::size_t i = 0; i < r.changes.size(); ++i) {
    const Change& c = r.changes[i];
    changes.emplace_back(json::Array{c.original_path, c.new_path,
                                     platform::path_to_utf8(r.parked[i]), c.replaced,
                                     c.backup_path});
  }
  json::Array attributes;
  for (const AttributeState& a : r.attributes)
    attributes.push_back(attribute_state_json(a));
  json::Array folders(r.made_folders.begin(), r.made_folders.end());
  return json::Object{{"operation", operation_name(r.operation)},
                      {"changes", json::Value(std::move(changes))},
                      {"attributes", json::Value(std::move(attributes))},
                      {"folders", json::Value(std::move(folders))}};
}

// The attributes and folders of a plan; a plan written before they were
// kept has neither.
void read_file_state(const json::Value& plan, Reversal& r) {
  r.attributes = attribute_states_from(plan.find("attributes"));
  r.made_folders = texts_from(plan.find("folders"));
}

std::optional<Reversal> reversal_from(const json::Value& plan) {
  const json::Value* operation = plan.find("operation");
  const json::Value* changes = plan.find("changes");
  if (operation == nullptr || !operation->is_string() || changes == nullptr || !changes->is_array())
    return std::nullopt;
  std::optional<Operation> kind = operation_from_name(operation->as_string());
  if (!kind)
    return std::nullopt;
  Reversal r{*kind, {}, {}};
  for (const json::Value& entry : changes->as_array()) {
    if (!entry.is_array() || entry.as_array().size() != 5)
      continue;
    const json::Array& e = entry.as_array();
    auto text = [](const json::Value& v) { return v.is_string() ? v.as_string() : std::string(); };
    r.changes.push_back({.original_path = text(e[0]),
                         .new_path = text(e[1]),
                         .replaced = e[3].is_bool() && e[3].as_bool(),
                         .backup_path = text(e[4])});
    r.parked.push_back(platform::path_from_utf8(text(e[2])));
  }
  read_file_state(plan, r);
  return r;
}

// A change an undo moves back: both paths known, and different (a file a
// rename left under its name, or a sort left in its folder, stays put).
bool is_usable(const Change& change) {
  return !change.new_path.empty() && !change.original_path.empty() &&
         change.new_path != change.original_path;
}

// Phase one: every file the run produced is moved aside to its parking
// name. Taking them all out of the way first is what lets a run that
// swapped or chained names be undone. A file already parked is skipped.
// Yields, per change, why its file could not be parked (empty when it was).
std::vector<std::string> park_moved_files(const Reversal& r) {
  std::vector<std::string> why(r.changes.size());
  for (std::size_t i = 0; i < r.changes.size(); ++i) {
    const Change& change = r.changes[i];
    if (!is_usable(change) || platform::entry_exists(r.parked[i]))
      continue;
    fs::path now = platform::path_from_utf8(change.new_path);
    if (!platform::entry_exists(now))
      why[i] = "文件已不在";
    else if (auto parked = platform::rename_no_replace(now, r.parked[i]); !parked)
      why[i] = parked.error().display();
  }
  return why;
}

// Phase two: each parked file goes to its original name. When that name is
// taken by a file the run did not produce, the file returns to where the run
// put it; failing that it stays under its parking name. Nothing is ever
// replaced or removed. Adds to `outcome` what came back and what did not.
void restore_parked_files(const Reversal& r, std::vector<std::string> why, UndoOutcome& outcome) {
  for (std::size_t i = 0; i < r.changes.size(); ++i) {
    const Change& change = r.changes[i];
    if (!is_usable(change))
      continue;
    if (why[i].empty() && platform::entry_exists(r.parked[i])) {
      fs::path original = platform::path_from_utf8(change.original_path);
      if (platform::rename_no_replace(r.parked[i], original)) {
        ++outcome.files;
        continue;
      }
      why[i] = platform::entry_exists(original) ? "原位置已有文件" : "无法移回";
      if (!platform::rename_no_replace(r.parked[i], platform::path_from_utf8(change.new_path)))
        why[i] += fmt::format(", 暂留在 {}", platform::path_to_utf8(r.parked[i]));
    } else if (why[i].empty()) {
      why[i] = "文件已不在";
    }
    outcome.not_restored.push_back(fmt::format("{} ({})", change.new_path, why[i]));
  }
}

// Puts back the attributes and times a file run changed: the times first,
// while the file may still be writable.
std::optional<std::string> restore_attributes(const AttributeState& a) {
  fs::path file = platform::path_from_utf8(a.path);
  std::vector<std::string> failures;
  auto note = [&](const platform::IoResult<void>& done) {
    if (!done)
      failures.push_back(done.error().display());
  };
  auto change = [](bool on) {
    return on ? platform::AttributeChange::Set : platform::AttributeChange::Clear;
  };
  if (a.modified)
    note(platform::set_modification_time(file, *a.modified));
  if (a.created)
    note(platform::set_creation_time(file, *a.created));
  if (a.read_only)
    note(platform::set_read_only(file, change(*a.read_only)));
  if (a.hidden)
    note(platform::set_hidden(file, change(*a.hidden)));
  if (failures.empty())
    return std::nullopt;
  return fmt::format("{}", fmt::join(failures, "; "));
}

// After the moves back: attributes as they were, and the folders the run
// made removed when nothing is left in them, the deepest first.
void restore_file_state(const Reversal& r, UndoOutcome& outcome) {
  for (const AttributeState& a : r.attributes) {
    if (auto failed = restore_attributes(a))
      outcome.not_restored.push_back(fmt::format("{} ({})", a.path, *failed));
  }
  for (auto it = r.made_folders.rbegin(); it != r.made_folders.rend(); ++it)
    (void)platform::remove_empty_folder(platform::path_from_utf8(*it));
}

// Puts the kept bytes back at `target`: the backup gets a second name
// beside the target (or is copied there when it lies on another volume),
// which then replaces the target in one step. The backup keeps the
// original's file, so its permissions and times come back too.
platform::IoResult<void> restore_backup(const fs::path& backup, const fs::path& target,
                                        const fs::path& beside) {
  (void)platform::remove_file(beside);  // what an undo cut short left there
  if (!platform::create_hard_link(backup, beside)) {
    auto bytes = platform::read_file(backup);
    if (!bytes)
      return std::unexpected(bytes.error());
    if (auto written = platform::write_file_replacing(beside, *bytes); !written)
      return written;
  }
  if (auto moved = platform::move_replacing(beside, target); !moved) {
    (void)platform::remove_file(beside);
    return moved;
  }
  return {};
}

// Each replaced file gets its old bytes back; each file the run made is
// removed. Doing it again changes nothing, so an undo cut short is finished
// by doing it all again. Yields the files that could not be restored, with
// the reason.
std::vector<std::string> undo_image_run(const Reversal& r) {
  std::vector<std::string> not_restored;
  for (std::size_t i = 0; i < r.changes.size(); ++i) {
    const Change& change = r.changes[i];
    if (change.new_path.empty())
      continue;
    fs::path target = platform::path_from_utf8(change.new_path);
    if (!change.replaced) {
      if (change.new_path == change.original_path)
        continue;
      // An output the user has removed since is as good as removed.
      if (auto removed = platform::remove_file(target); !removed && platform::entry_exists(target))
        not_restored.push_back(fmt::format("{} ({})", change.new_path, removed.error().display()));
      continue;
    }
    fs::path backup = platform::path_from_utf8(change.backup_path);
    if (change.backup_path.empty() || !platform::exists_following_links(backup)) {
      not_restored.push_back(fmt::format("{} (备份已不在)", change.new_path));
      continue;
    }
    if (auto restored = restore_backup(backup, target, r.parked[i]); !restored)
      not_restored.push_back(fmt::format("{} ({})", change.new_path, restored.error().display()));
  }
  return not_restored;
}

// Reverses the record; `parked`: its files were all parked already, by an
// undo that was cut short.
UndoOutcome run_reversal(const Reversal& r, RunJournal* journal, bool parked) {
  if (r.operation == Operation::ImageProcess) {
    std::vector<std::string> failed = undo_image_run(r);
    return {r.changes.size() - failed.size(), std::move(failed)};
  }
  std::vector<std::string> why(r.changes.size());
  if (!parked) {
    why = park_moved_files(r);
    if (journal != nullptr)
      (void)journal->mark(kFinalStep);
  }
  UndoOutcome outcome;
  restore_parked_files(r, std::move(why), outcome);
  restore_file_state(r, outcome);
  return outcome;
}

// "{n} 个文件未能恢复: a (why); b (why)", the first five named.
std::string not_restored_text(const std::vector<std::string>& not_restored) {
  constexpr std::size_t kNamed = 5;
  std::span<const std::string> named(not_restored.data(), std::min(kNamed, not_restored.size()));
  return fmt::format("{} 个文件未能恢复: {}{}", not_restored.size(), fmt::join(named, "; "),
                     not_restored.size() > kNamed ? " 等" : "");
}

std::vector<UndoStep> steps_of(const UndoRecord& record) {
  std::vector<UndoStep> steps;
  for (const Change& c : record.changes) {
    if (record.operation != Operation::ImageProcess) {
      if (is_usable(c))
        steps.push_back({StepAction::MoveBack, c.new_path, c.original_path});
    } else if (c.replaced) {
      steps.push_back({StepAction::RestoreBytes, c.new_path, std::nullopt});
    } else if (!c.new_path.empty() && c.new_path != c.original_path) {
      steps.push_back({StepAction::Remove, c.new_path, std::nullopt});
    }
  }
  for (const AttributeState& a : record.extras.attributes)
    steps.push_back({StepAction::RestoreAttributes, a.path, std::nullopt});
  for (auto it = record.extras.made_folders.rbegin(); it != record.extras.made_folders.rend(); ++it)
    steps.push_back({StepAction::RemoveFolder, *it, std::nullopt});
  return steps;
}

}  // namespace

std::string_view source_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::Page:
      return "page";
    case SourceKind::Watcher:
      return "watcher";
    case SourceKind::Apply:
      return "apply";
  }
  return {};
}

std::string_view step_action_name(StepAction action) {
  switch (action) {
    case StepAction::MoveBack:
      return "move_back";
    case StepAction::Remove:
      return "remove";
    case StepAction::RestoreBytes:
      return "restore_bytes";
    case StepAction::RestoreAttributes:
      return "restore_attributes";
    case StepAction::RemoveFolder:
      return "remove_folder";
  }
  return {};
}

std::string_view operation_name(Operation operation) {
  switch (operation) {
    case Operation::Rename:
      return "rename";
    case Operation::ImageProcess:
      return "image_process";
    case Operation::FileMove:
      return "file_move";
  }
  return {};
}

std::optional<Operation> operation_from_name(std::string_view name) {
  for (Operation op : {Operation::Rename, Operation::ImageProcess, Operation::FileMove})
    if (operation_name(op) == name)
      return op;
  return std::nullopt;
}

std::string record_operation(UndoState& state, Operation operation, std::span<const Change> changes,
                             std::unique_ptr<Backups> backups, RecordExtras extras) {
  UndoRecord record{new_uuid_v4(),      utc_timestamp(),
                    operation,          std::vector<Change>(changes.begin(), changes.end()),
                    std::move(backups), std::move(extras)};
  std::string id = record.id;
  add_record(state, std::move(record));
  return id;
}

void add_record(UndoState& state, UndoRecord record) {
  auto records = state.lock();
  records->push_back(std::move(record));
  while (records->size() > kMaxRecords)
    records->pop_front();
}

std::vector<UndoSummary> list_undo(UndoState& state) {
  auto records = state.lock();
  std::vector<UndoSummary> out;
  out.reserve(records->size());
  for (auto it = records->rbegin(); it != records->rend(); ++it)
    out.push_back(summarise(*it));
  return out;
}

AppResult<void> undo_operation(UndoState& state, std::string_view id) {
  // An undo is a run of its own: one cut short earlier is finished first.
  recover_unfinished_runs(state);
  auto records = state.lock();
  auto it = records->begin();
  while (it != records->end() && it->id != id)
    ++it;
  if (it == records->end())
    return std::unexpected(AppError::message(std::string(kRecordNotFound)));
  Reversal reversal = reversal_of(*it);
  RunJournal journal = TRY(RunJournal::begin_undo(plan_of(reversal)));
  // The record leaves the history before any file is touched: whatever the
  // disk does now, the same run is never reversed twice. Its backups stay
  // until the reversal is done.
  UndoRecord record = std::move(*it);
  records->erase(it);
  UndoOutcome outcome = run_reversal(reversal, &journal, false);
  if (!outcome.not_restored.empty())
    return std::unexpected(AppError::message(not_restored_text(outcome.not_restored)));
  return {};
}

AppResult<UndoDetails> undo_details(UndoState& state, std::string_view id, std::size_t limit) {
  auto records = state.lock();
  auto it = std::ranges::find_if(*records, [&](const UndoRecord& r) { return r.id == id; });
  if (it == records->end())
    return std::unexpected(AppError::message(std::string(kRecordNotFound)));
  UndoDetails details{summarise(*it), steps_of(*it), 0};
  if (details.steps.size() > limit) {
    details.more = details.steps.size() - limit;
    details.steps.resize(limit);
  }
  return details;
}

UndoOutcome finish_undo(const json::Value& plan, UndoPhase phase) {
  std::optional<Reversal> reversal = reversal_from(plan);
  if (!reversal)
    return {};
  return run_reversal(*reversal, nullptr, phase == UndoPhase::Parked);
}

void clear_undo(UndoState& state) {
  state.lock()->clear();
}

namespace {

void write_summary_members(json::Writer& w, const UndoSummary& s) {
  w.member("id", s.id);
  w.member("timestamp", s.timestamp);
  w.member("operation", s.operation);
  w.member("file_count", static_cast<std::uint64_t>(s.file_count));
  w.member("description", s.description);
  w.member("source", s.source);
  w.member("folder", s.folder);
}

}  // namespace

void write_summary(json::Writer& w, const UndoSummary& s) {
  w.begin_object();
  write_summary_members(w, s);
  w.end_object();
}

void write_details(json::Writer& w, const UndoDetails& d) {
  w.begin_object();
  write_summary_members(w, d.summary);
  w.key("steps");
  w.begin_array();
  for (const UndoStep& step : d.steps) {
    w.begin_object();
    w.member("action", step_action_name(step.action));
    w.member("path", step.path);
    w.member("to", step.to);
    w.end_object();
  }
  w.end_array();
  w.member("more", static_cast<std::uint64_t>(d.more));
  w.end_object();
}

}  // namespace parvex_lib::undo
