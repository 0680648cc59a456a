#pragma once

// File operations: a chain of operations applied to a list of files.
//
//   auto ops = fileops::decode_file_op_chain(args_ops);     // json::Result
//   auto results = fileops::execute_file_ops(files, *ops, undo_state);
//   for (const auto& r : *results) fileops::write_file_op_result(w, r);
//
// The kinds, each a flat JSON object tagged by "type":
//   "classify_move"      moves each file into a category folder under a
//                        destination, by type, date (UTC), date taken or
//                        size; never replaces a file, taking "stem (1).ext"
//                        and so on
//   "checksum"           "md5", "sha1" or "sha256" of each file's content,
//                        read in 1 MiB pieces
//   "modify_attributes"  read-only and hidden attributes, modification and
//                        creation time; only what is asked for changes
//
// Each operation goes over every file and adds one result per file, so the
// results come in one block per operation, in chain order. Files are always
// addressed by the paths given, also after an earlier operation moved them.
// The moves and the attribute changes of a successful run go to the undo
// history as one "file_move" record, with the folders it made.
//
//   auto preview = fileops::preview_file_ops(files, *ops);  // touches nothing

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "undo/journal.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::fileops {

// Sorting keys and their folders:
//   "type"   the kind of the extension: "images", "videos", ... "others"
//   "date"   the UTC date of the last change; "unknown" when not known
//   "taken"  the date taken, as the camera's clock showed it; where the file
//            records none, the last change on the local clock (the preview
//            notes it); "unknown" when neither is known
//   "size"   "small", "medium" or "large"
//   other    "others"
// `format` names the folder of "date" and "taken" in the Date rename rule's
// language (metadata::format_date), "YYYY-MM-DD" when absent; a "/" in it
// makes nested folders ("[year]/[month]" gives 2024/03). A format whose
// folder would not be a plain name below the destination ("..", an empty
// part, a character a name cannot hold) fails that file, which stays.
struct ClassifyMove {
  std::string by;
  std::string destination;
  std::optional<std::string> format{};
};

struct Checksum {
  std::string algorithm;  // "md5", "sha1" or "sha256"
};

// null leaves a property as it is. Dates are local wall-clock texts.
struct ModifyAttributes {
  std::optional<std::string> created_date;
  std::optional<std::string> modified_date;
  std::optional<bool> read_only;
  std::optional<bool> hidden;
};

using FileOp = std::variant<ClassifyMove, Checksum, ModifyAttributes>;

// The record reported for one file under one operation; an absent value is
// written as null.
struct FileOpResult {
  std::string path;
  std::optional<std::string> new_path;
  std::optional<std::string> error;
  std::optional<std::string> checksum;

  friend bool operator==(const FileOpResult&, const FileOpResult&) = default;
};

// Decodes one operation by its "type": a missing "type" is "missing field
// `type`", an unknown one "unknown variant `x`, expected one of
// `classify_move`, `checksum`, `modify_attributes`", a non-object an
// invalid type expecting "internally tagged enum FileOp". Unknown members
// are skipped; "by", "destination" and "algorithm" are required; a
// classify_move's "format" is a string or null (absent).
json::Result<FileOp> decode_file_op(const json::Value& v);
json::Result<std::vector<FileOp>> decode_file_op_chain(const json::Value& v);

// Writes {"path","new_path","error","checksum"} in that order.
void write_file_op_result(json::Writer& w, const FileOpResult& result);

// Runs the chain over the files and returns the results, one block per
// operation. Refuses the whole chain before any file is touched when a
// classify_move's destination is empty or relative ("分类移动的目标目录必须
// 是绝对路径: \"{destination}\""): such a sort would move the user's files
// to wherever the program happens to run. Fails as a whole (file-operation
// error) when a destination or
// category folder cannot be made, a file cannot be read for a checksum
// ("读取失败 {path}: {system text}") or the algorithm is unknown
// ("不支持的校验算法"); files moved before the failure stay moved and nothing
// is recorded. Otherwise, when files were moved or their attributes or times
// changed, records "file_move" in `undo` with the moves, each changed file's
// attributes and times as they were, the folders the run made, and `source`.
//
// `progress`, when given, is called after each operation has gone through
// all files, with the number of results so far, the total (files × ops)
// and the path of the last file handled.
using Progress = std::function<void(std::size_t done, std::size_t total, const std::string& path)>;
AppResult<std::vector<FileOpResult>> execute_file_ops(std::span<const FileRef> files,
                                                      std::span<const FileOp> ops,
                                                      undo::UndoState& undo,
                                                      const Progress& progress = {},
                                                      const undo::Source& source = {});

// ---- What a run would do --------------------------------------------------------

// A value before or after a change: a flag, a local date text, or nothing
// (not known on this system).
using AttributeValue = std::variant<std::monostate, bool, std::string>;

struct AttributeChangePreview {
  std::string_view field;  // "read_only", "hidden", "modified", "created"
  AttributeValue before;
  AttributeValue after;

  friend bool operator==(const AttributeChangePreview&, const AttributeChangePreview&) = default;
};

// What a run would do to one file under one operation.
struct FileOpPreview {
  std::string path;
  std::string_view operation;                   // "classify_move", "checksum", "modify_attributes"
  std::optional<std::string> new_path;          // classify_move: where the file would go
  std::optional<std::string> checksum;          // checksum: the algorithm that would be computed
  std::vector<AttributeChangePreview> changes;  // modify_attributes: what would change
  std::optional<std::string> error;             // what the run would meet for this file
  std::vector<std::string_view> notes{};        // classify_move: kNoDateTaken

  friend bool operator==(const FileOpPreview&, const FileOpPreview&) = default;
};

// The note of a file sorted by "taken" into the folder of its last change.
inline constexpr std::string_view kNoDateTaken = "no_date_taken";

// What execute_file_ops would do, one record per file and operation in the
// run's order, touching nothing on disk and recording nothing. A move's
// target gets the "name (n).ext" that a file on disk, or an earlier file of
// the batch, would make it take; a file an earlier classify_move of the
// chain moves away is an error for the operations after it, as in the run.
// Dates are written "YYYY-MM-DD HH:MM:SS" in local time. Refuses what the
// run refuses before touching a file (a destination that is not absolute).
//
// `now`, when given, holds for each file where its content lies now, for
// files that an earlier run (a rename, an image run) has yet to put at
// their path: it is read for their existence, size, date and attributes.
AppResult<std::vector<FileOpPreview>> preview_file_ops(std::span<const FileRef> files,
                                                       std::span<const FileOp> ops,
                                                       std::span<const std::string> now = {});

// Writes {"path","operation","new_path","checksum","changes":[{"field",
// "before","after"}...],"error","notes":[...]}.
void write_file_op_preview(json::Writer& w, const FileOpPreview& preview);

// ---- The operations one by one ----------------------------------------------

// Appends one result per file. Failures of single files are in their results.
// Each move is noted in `journal` (when given) just before it is made; the
// folders it makes are added to `made_folders` (when given), parents first.
AppResult<void> run_classify_move(const ClassifyMove& op, std::span<const FileRef> files,
                                  std::vector<FileOpResult>& results,
                                  undo::RunJournal* journal = nullptr,
                                  std::vector<std::string>* made_folders = nullptr);
AppResult<void> run_checksum(const Checksum& op, std::span<const FileRef> files,
                             std::vector<FileOpResult>& results);
// Adds to `before` (when given) each file's attributes and times, as they
// were, in what the operation changes.
void run_modify_attributes(const ModifyAttributes& op, std::span<const FileRef> files,
                           std::vector<FileOpResult>& results,
                           std::vector<undo::AttributeState>* before = nullptr);

// ---- Categories ---------------------------------------------------------------

// The folder for a file sorted by type: its path's last extension, in lower
// case, looked up in the table of kinds; "others" when there is none.
std::string_view type_category(std::string_view path);
// "small" below 1 MiB, "medium" below 10 MiB, "large" from there.
std::string_view size_category(std::uint64_t size);
// The UTC date of a modification time as "YYYY-MM-DD"; "unknown" when the
// time is not known or lies before 1970.
std::string date_category(std::optional<std::chrono::system_clock::time_point> modified);

// A file name with " (n)" between its stem and its extension:
// "a.jpg" → "a (1).jpg", "README" → "README (1)", ".profile" → ".profile (1)".
std::string numbered_name(std::string_view name, unsigned n);

// ---- Digests --------------------------------------------------------------------

// The streaming digest of one algorithm.
class Digest {
 public:
  // nullopt for a name other than "md5", "sha1" and "sha256".
  static std::optional<Digest> create(std::string_view algorithm);

  void update(std::span<const unsigned char> bytes);
  // The digest in lower-case hexadecimal; the object is spent afterwards.
  std::string finish_hex();

 private:
  explicit Digest(std::unique_ptr<platform::Hasher> hasher) : m_hasher(std::move(hasher)) {}
  std::unique_ptr<platform::Hasher> m_hasher;
};

// The size of the pieces a file is read in.
inline constexpr std::size_t kChecksumPiece = 1024 * 1024;

// The digest of a file's content in lower-case hexadecimal, read in pieces.
// Fails with "读取失败 {path}: {system text}", or "不支持的校验算法" after the
// file was read when the algorithm is unknown.
AppResult<std::string> file_checksum(std::string_view path, std::string_view algorithm);

// ---- Date texts -----------------------------------------------------------------

// Reads "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD" (a "T" may
// stand for the blank) as the computer's local time; nullopt when the text
// has another form, names no real date or time, or that local time does not
// exist.
std::optional<std::chrono::system_clock::time_point> parse_local_date(std::string_view text);

}  // namespace parvex_lib::fileops
