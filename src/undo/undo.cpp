#include "undo/undo.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/platform.hpp"

namespace parvex_lib::undo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordNotFound = "未找到该操作记录";

// The key under which an operation keeps its array of entries.
std::optional<std::string_view> entries_key(std::string_view operation) {
  if (operation == "rename")
    return "renames";
  if (operation == "image_process")
    return "processed";
  if (operation == "file_move")
    return "moves";
  return std::nullopt;
}

// The entries of a record; nullptr for an unknown operation or when the
// details do not hold an array under the operation's key.
const json::Array* entries_of(const UndoRecord& record) {
  auto key = entries_key(record.operation);
  if (!key)
    return nullptr;
  const json::Value* entries = record.details.find(*key);
  if (entries == nullptr || !entries->is_array())
    return nullptr;
  return &entries->as_array();
}

std::string describe(std::string_view operation, std::size_t file_count) {
  if (operation == "rename")
    return fmt::format("重命名 {} 个文件", file_count);
  if (operation == "image_process")
    return fmt::format("图片处理 {} 个文件", file_count);
  if (operation == "file_move")
    return fmt::format("文件移动 {} 个文件", file_count);
  return std::string(operation);
}

UndoSummary summarise(const UndoRecord& record) {
  const json::Array* entries = entries_of(record);
  std::size_t count = entries == nullptr ? 0 : entries->size();
  return UndoSummary{record.id, record.timestamp, record.operation, count,
                     describe(record.operation, count)};
}

// The text of a member when it is a non-empty string.
std::optional<std::string_view> non_empty_string(const json::Value& entry, std::string_view key) {
  const json::Value* v = entry.find(key);
  if (v == nullptr || !v->is_string() || v->as_string().empty())
    return std::nullopt;
  return std::string_view(v->as_string());
}

// ---- Moving files back ----------------------------------------------------

// One file on its way back: where the run put it, where it came from, and
// where it waits in between.
struct MoveBack {
  fs::path new_path;
  fs::path original_path;
  fs::path parked;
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

// Phase one: every file the run produced is moved aside to a temporary
// name. Taking them all out of the way first is what lets a run that
// swapped or chained names be undone. A file that is gone is skipped.
std::vector<MoveBack> park_moved_files(const json::Array& entries) {
  std::vector<MoveBack> parked;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto new_text = non_empty_string(entries[i], "new_path");
    auto original_text = non_empty_string(entries[i], "original_path");
    if (!new_text || !original_text)
      continue;
    MoveBack move{
        platform::path_from_utf8(*new_text), platform::path_from_utf8(*original_text), {}};
    move.parked = parking_name(move.new_path, i);
    if (!platform::rename_no_replace(move.new_path, move.parked))
      continue;
    parked.push_back(std::move(move));
  }
  return parked;
}

// Phase two: each parked file goes to its original name. When that name is
// taken by a file the run did not produce, the file returns to where the run
// put it; failing that it stays under its temporary name. Nothing is ever
// replaced or removed.
void restore_parked_files(const std::vector<MoveBack>& parked) {
  for (const MoveBack& move : parked) {
    if (platform::rename_no_replace(move.parked, move.original_path))
      continue;
    (void)platform::rename_no_replace(move.parked, move.new_path);
  }
}

void move_files_back(const json::Array& entries) {
  restore_parked_files(park_moved_files(entries));
}

// ---- Removing image outputs -------------------------------------------------

// An output written over its own source is the user's only copy and stays.
void remove_image_outputs(const json::Array& entries) {
  for (const json::Value& entry : entries) {
    auto new_text = non_empty_string(entry, "new_path");
    if (!new_text)
      continue;
    const json::Value* original = entry.find("original_path");
    if (original != nullptr && original->is_string() && original->as_string() == *new_text) {
      continue;
    }
    (void)platform::remove_file(platform::path_from_utf8(*new_text));
  }
}

void reverse(const UndoRecord& record) {
  const json::Array* entries = entries_of(record);
  if (entries == nullptr)
    return;
  if (record.operation == "image_process") {
    remove_image_outputs(*entries);
  } else {
    move_files_back(*entries);
  }
}

}  // namespace

std::string record_operation(UndoState& state, std::string_view operation, json::Value details) {
  UndoRecord record{new_uuid_v4(), utc_timestamp(), std::string(operation), std::move(details)};
  std::string id = record.id;
  auto records = state.lock();
  records->push_back(std::move(record));
  while (records->size() > kMaxRecords)
    records->pop_front();
  return id;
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
  auto records = state.lock();
  auto it = records->begin();
  while (it != records->end() && it->id != id)
    ++it;
  if (it == records->end())
    return std::unexpected(AppError::message(std::string(kRecordNotFound)));
  // The record leaves the history before any file is touched: whatever the
  // disk does now, the same run is never reversed twice.
  UndoRecord record = std::move(*it);
  records->erase(it);
  reverse(record);
  return {};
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
