/*
 * Passes undo records between processes as JSON files, one per record, in a shared folder.
 * hand_over empties the state, writes the files and then drops the claims on the backup folders;
 * take_handed_over reads the files in order, regains the claims and adds the records to its own
 * state. A backup folder stays protected by a claim or by a file that names it, so the order of
 * writing, releasing, adopting and removing matters. The folder path sits behind a mutex that a
 * take holds throughout, while hand_over works on a copy of the path.
 */
#include "undo/handoff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::undo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "parvex_lib::undo";
constexpr std::string_view kSuffix = ".json";

struct Folder {
  std::mutex mutex;  // one taker at a time: start-up and the listener
  fs::path path;
};

Folder& folder() {
  static Folder value;
  return value;
}

// Yields a copy, so callers do their file work without the mutex. It must not be called with that
// mutex held, as std::mutex is not recursive; take_handed_over therefore reads the path directly.
fs::path current_folder() {
  std::lock_guard lock(folder().mutex);
  return folder().path;
}

// ---- The files --------------------------------------------------------------

std::string record_text(const UndoRecord& record, std::uint64_t order, const fs::path& backups) {
  // read_waiting and extras_of look these member names up again. Renaming "operation" or "changes"
  // on one side alone makes the file unreadable there, and waiting_records then deletes it; other
  // members would fall back to defaults.
  json::Writer w;
  w.begin_object();
  w.member("id", record.id);
  w.member("timestamp", record.timestamp);
  w.member("order", order);
  w.member("operation", operation_name(record.operation));
  w.member("backups", backups.empty() ? std::string() : platform::path_to_utf8(backups));
  w.key("changes");
  w.begin_array();
  for (const Change& change : record.changes) {
    w.begin_object();
    w.member("original_path", change.original_path);
    w.member("new_path", change.new_path);
    w.member("replaced", change.replaced);
    w.member("backup_path", change.backup_path);
    w.end_object();
  }
  w.end_array();
  w.key("attributes");
  w.begin_array();
  for (const AttributeState& a : record.extras.attributes)
    w.value(attribute_state_json(a));
  w.end_array();
  w.member("made_folders", json::Value(json::Array(record.extras.made_folders.begin(),
                                                   record.extras.made_folders.end())));
  w.member("source", source_name(record.extras.source.kind));
  w.member("folder", record.extras.source.folder);
  w.end_object();
  return w.take();
}

// A record read back, with what orders it among the others.
struct Waiting {
  fs::path file;
  std::string id;
  std::string timestamp;
  std::uint64_t order = 0;
  Operation operation = Operation::Rename;
  // The backup folder as UTF-8 text, empty when the record has none. Holding the text claims
  // nothing: the folder must still be adopted.
  std::string backups;
  std::vector<Change> changes;
  RecordExtras extras{};
};

// A missing member and one of another type both read as empty text, so a caller that needs the
// difference has to check for itself.
std::string string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// Compares against operation_name, so writing and reading share one spelling. An operation left
// out of this list makes its records unreadable.
std::optional<Operation> operation_named(std::string_view name) {
  for (Operation op : {Operation::Rename, Operation::ImageProcess, Operation::FileMove}) {
    if (operation_name(op) == name)
      return op;
  }
  return std::nullopt;
}

// Records handed over before attributes, folders and sources were kept
// have none: they came from `parvex apply`, which is what hands over.
RecordExtras extras_of(const json::Value& record) {
  RecordExtras extras;
  // This stays when "source" is absent or holds a name the loop below does not match.
  extras.source.kind = SourceKind::Apply;
  extras.attributes = attribute_states_from(record.find("attributes"));
  extras.made_folders = texts_from(record.find("made_folders"));
  std::string source = string_member(record, "source");
  for (SourceKind kind : {SourceKind::Page, SourceKind::Watcher, SourceKind::Apply})
    if (source_name(kind) == source)
      extras.source.kind = kind;
  extras.source.folder = string_member(record, "folder");
  return extras;
}

// Only a known operation and a changes array are required; other members default when absent.
// Yielding nothing costs the file its place, since waiting_records removes it.
std::optional<Waiting> read_waiting(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text)
    return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object())
    return std::nullopt;
  auto operation = operation_named(string_member(*value, "operation"));
  const json::Value* changes = value->find("changes");
  const json::Value* order = value->find("order");
  if (!operation || changes == nullptr || !changes->is_array())
    return std::nullopt;
  Waiting w{file,
            string_member(*value, "id"),
            string_member(*value, "timestamp"),
            order != nullptr && order->kind() == json::Kind::UInt ? order->as_uint() : 0,
            *operation,
            string_member(*value, "backups"),
            {},
            {}};
  for (const json::Value& c : changes->as_array()) {
    const json::Value* replaced = c.find("replaced");
    w.changes.push_back({string_member(c, "original_path"), string_member(c, "new_path"),
                         replaced != nullptr && replaced->is_bool() && replaced->as_bool(),
                         string_member(c, "backup_path")});
  }
  w.extras = extras_of(*value);
  return w;
}

bool is_record_file(const platform::FolderEntry& e) {
  return e.kind == platform::EntryKind::File && e.name.ends_with(kSuffix);
}

// Every waiting record, oldest first. A file that cannot be read as a
// record (cut short, or not ours) is reported once and removed.
std::vector<Waiting> waiting_records(const fs::path& from) {
  std::vector<Waiting> out;
  auto entries = platform::list_folder(from, platform::Links::Keep);
  if (!entries)
    return out;
  for (const platform::FolderEntry& e : *entries) {
    if (!is_record_file(e))
      continue;
    if (auto w = read_waiting(e.path)) {
      out.push_back(std::move(*w));
    } else {
      diagnostics::log(diagnostics::Level::Warn, kTarget,
                       fmt::format("无法读取移交的撤销记录, 已删除: {}", e.name));
      (void)platform::remove_file(e.path);
    }
  }
  // Timestamps compare as text, and order settles equal ones; the sort is not stable, so list
  // order alone would not keep them apart.
  std::ranges::sort(out, [](const Waiting& a, const Waiting& b) {
    return std::tie(a.timestamp, a.order) < std::tie(b.timestamp, b.order);
  });
  return out;
}

void remove_record_file(const fs::path& file) {
  if (auto removed = platform::remove_file(file); !removed)
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     fmt::format("无法删除移交的撤销记录 {}: {}", platform::path_to_utf8(file),
                                 removed.error().display()));
}

// Beyond the newest 50, waiting records go with their backups.
void drop_oldest(const fs::path& from) {
  std::vector<Waiting> waiting = waiting_records(from);
  // The check also keeps the unsigned subtraction below from wrapping. With 53 waiting and a limit
  // of 50, indexes 0 to 2 are dropped.
  if (waiting.size() <= kMaxRecords)
    return;
  for (std::size_t i = 0; i < waiting.size() - kMaxRecords; ++i) {
    if (!waiting[i].backups.empty()) {
      // Adopted and let go at once: the backups are removed.
      auto backups = Backups::adopt(platform::path_from_utf8(waiting[i].backups));
      // Someone else holds these backups, so their record file stays too, and more than the limit
      // may remain.
      if (!backups)
        continue;
    }
    remove_record_file(waiting[i].file);
  }
}

// On success the record has given up its backups; on failure it is untouched and still holds its
// claim, so the caller can keep it.
bool write_record(const fs::path& to, UndoRecord& record, std::uint64_t order) {
  fs::path backups = record.backups ? record.backups->folder() : fs::path();
  fs::path file = to / platform::path_from_utf8(record.id + std::string(kSuffix));
  if (auto written = platform::write_file_replacing(file, record_text(record, order, backups));
      !written) {
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     fmt::format("无法移交撤销记录 {}: {}", record.id, written.error().display()));
    return false;
  }
  // The file names the backups before they are let go, so pruning never
  // sees them unclaimed and unnamed.
  if (record.backups)
    (void)Backups::let_go(std::move(record.backups));
  return true;
}

}  // namespace

// An empty path turns the hand-over off: nothing is written, taken or reported as waiting.
void set_handoff_folder(fs::path path) {
  std::lock_guard lock(folder().mutex);
  folder().path = std::move(path);
}

std::size_t hand_over(UndoState& state) {
  fs::path to = current_folder();
  if (to.empty())
    return 0;
  std::deque<UndoRecord> records;
  // The state is locked for this statement only, so the file writes below do not hold it.
  std::swap(records, *state.lock());
  if (records.empty())
    return 0;
  if (auto made = platform::create_directories(to); !made) {
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     fmt::format("无法移交撤销记录: {}", made.error().display()));
    std::swap(records, *state.lock());
    return 0;
  }
  // Records of the same millisecond keep their order, within a hand-over
  // and from one to the next.
  const auto handed_at =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  std::size_t written = 0;
  std::deque<UndoRecord> kept;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (write_record(to, records[i], handed_at + i))
      ++written;
    else
      kept.push_back(std::move(records[i]));
  }
  for (UndoRecord& record : kept)
    add_record(state, std::move(record));
  // Comes after the writes so that the limit covers the new files together with those left from
  // earlier hand-overs.
  drop_oldest(to);
  return written;
}

std::size_t take_handed_over(UndoState& state) {
  // Held until the return, so two takes in this process cannot read the same file and add its
  // record twice.
  std::lock_guard lock(folder().mutex);
  if (folder().path.empty())
    return 0;
  std::size_t added = 0;
  for (Waiting& w : waiting_records(folder().path)) {
    std::unique_ptr<Backups> backups;
    if (!w.backups.empty()) {
      backups = Backups::adopt(platform::path_from_utf8(w.backups));
      if (!backups)
        continue;  // still held by the program that made it
    }
    // The file goes only after the backups are adopted: removed earlier, it would leave their
    // folder unclaimed and unnamed, open to pruning.
    remove_record_file(w.file);
    add_record(state, UndoRecord{std::move(w.id), std::move(w.timestamp), w.operation,
                                 std::move(w.changes), std::move(backups), std::move(w.extras)});
    ++added;
  }
  return added;
}

// Reads the waiting files anew on each call, and through waiting_records also deletes unreadable
// ones.
bool is_handed_over_backup(const fs::path& backups) {
  fs::path from = current_folder();
  if (from.empty())
    return false;
  // Only the last path component is compared, so differently spelled parent folders still match.
  // for_new_run names each folder with a new UUID, which keeps this distinct.
  const fs::path name = backups.filename();
  for (const Waiting& w : waiting_records(from)) {
    if (!w.backups.empty() && platform::path_from_utf8(w.backups).filename() == name)
      return true;
  }
  return false;
}

}  // namespace parvex_lib::undo
