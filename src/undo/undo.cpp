#include "undo/undo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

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
    case Operation::rename:
      return fmt::format("重命名 {} 个文件", file_count);
    case Operation::image_process:
      return fmt::format("图片处理 {} 个文件", file_count);
    case Operation::file_move:
      return fmt::format("文件移动 {} 个文件", file_count);
  }
  return {};
}

UndoSummary summarise(const UndoRecord& record) {
  std::size_t count = record.changes.size();
  return UndoSummary{record.id, record.timestamp, std::string(operation_name(record.operation)),
                     count, describe(record.operation, count)};
}

// ---- Reversing a record ------------------------------------------------------

// What an undo does, with the name each file waits under on its way: a
// moved file on its way back, or the restored bytes of an image run's
// replaced file before they take its place.
struct Reversal {
  Operation operation;
  std::vector<Change> changes;
  std::vector<fs::path> parked;
};

std::string random_hex8() {
  std::array<unsigned char, 4> bytes{};
  platform::random_bytes(bytes);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// A name next to `path` that no run of ours produces, so that parking a file
// there cannot collide with the names being restored.
fs::path parking_name(const fs::path& path, std::size_t index) {
  fs::path name =
      platform::path_from_utf8(fmt::format("__parvex_undo_{}_{}__", index, random_hex8()));
  name += path.filename();
  return path.parent_path() / name;
}

Reversal reversal_of(const UndoRecord& record) {
  Reversal r{record.operation, record.changes, {}};
  r.parked.reserve(r.changes.size());
  for (std::size_t i = 0; i < r.changes.size(); ++i)
    r.parked.push_back(parking_name(platform::path_from_utf8(r.changes[i].new_path), i));
  return r;
}

// The journal's plan: {"operation", "changes": [[original, new, parked,
// replaced, backup], ...]}.
json::Value plan_of(const Reversal& r) {
  json::Array changes;
  changes.reserve(r.changes.size());
  for (std::size_t i = 0; i < r.changes.size(); ++i) {
    const Change& c = r.changes[i];
    changes.emplace_back(json::Array{c.original_path, c.new_path,
                                     platform::path_to_utf8(r.parked[i]), c.replaced,
                                     c.backup_path});
  }
  return json::Object{{"operation", operation_name(r.operation)},
                      {"changes", json::Value(std::move(changes))}};
}

std::optional<Reversal> reversal_from(const json::Value& plan) {
  const json::Value* operation = plan.find("operation");
  const json::Value* changes = plan.find("changes");
  if (operation == nullptr || !operation->is_string() || changes == nullptr || !changes->is_array())
    return std::nullopt;
  Reversal r{Operation::rename, {}, {}};
  if (operation->as_string() == "image_process")
    r.operation = Operation::image_process;
  else if (operation->as_string() == "file_move")
    r.operation = Operation::file_move;
  else if (operation->as_string() != "rename")
    return std::nullopt;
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
  return r;
}

bool is_there(const fs::path& path) {
  return platform::entry_kind(path, platform::Links::Keep) != platform::EntryKind::Missing;
}

// Phase one: every file the run produced is moved aside to its parking
// name. Taking them all out of the way first is what lets a run that
// swapped or chained names be undone. A file that is gone, or already
// parked, is skipped.
void park_moved_files(const Reversal& r) {
  for (std::size_t i = 0; i < r.changes.size(); ++i) {
    const Change& change = r.changes[i];
    if (change.new_path.empty() || change.original_path.empty() || is_there(r.parked[i]))
      continue;
    (void)platform::rename_no_replace(platform::path_from_utf8(change.new_path), r.parked[i]);
  }
}

// Phase two: each parked file goes to its original name. When that name is
// taken by a file the run did not produce, the file returns to where the run
// put it; failing that it stays under its parking name. Nothing is ever
// replaced or removed.
std::size_t restore_parked_files(const Reversal& r) {
  std::size_t restored = 0;
  for (std::size_t i = 0; i < r.changes.size(); ++i) {
    const Change& change = r.changes[i];
    if (change.original_path.empty() || !is_there(r.parked[i]))
      continue;
    if (platform::rename_no_replace(r.parked[i], platform::path_from_utf8(change.original_path)))
      ++restored;
    else
      (void)platform::rename_no_replace(r.parked[i], platform::path_from_utf8(change.new_path));
  }
  return restored;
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
      if (change.new_path != change.original_path)
        (void)platform::remove_file(target);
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
  if (r.operation == Operation::image_process)
    return {r.changes.size(), undo_image_run(r)};
  if (!parked) {
    park_moved_files(r);
    if (journal != nullptr)
      (void)journal->mark("final");
  }
  return {restore_parked_files(r), {}};
}

}  // namespace

std::string_view operation_name(Operation operation) {
  switch (operation) {
    case Operation::rename:
      return "rename";
    case Operation::image_process:
      return "image_process";
    case Operation::file_move:
      return "file_move";
  }
  return {};
}

std::string record_operation(UndoState& state, Operation operation, std::span<const Change> changes,
                             std::unique_ptr<Backups> backups) {
  UndoRecord record{new_uuid_v4(), utc_timestamp(), operation,
                    std::vector<Change>(changes.begin(), changes.end()), std::move(backups)};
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
    return std::unexpected(AppError::message(
        fmt::format("以下文件未能恢复原样: {}", fmt::join(outcome.not_restored, "; "))));
  return {};
}

UndoOutcome finish_undo(const json::Value& plan, bool parked) {
  std::optional<Reversal> reversal = reversal_from(plan);
  if (!reversal)
    return {};
  return run_reversal(*reversal, nullptr, parked);
}

void clear_undo(UndoState& state) {
  state.lock()->clear();
}

void write_summary(json::Writer& w, const UndoSummary& s) {
  w.begin_object();
  w.member("id", s.id);
  w.member("timestamp", s.timestamp);
  w.member("operation", s.operation);
  w.member("file_count", static_cast<std::uint64_t>(s.file_count));
  w.member("description", s.description);
  w.end_object();
}

}  // namespace parvex_lib::undo
