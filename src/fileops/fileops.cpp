// Reading a file-operation chain, writing its results, and the run itself.

#include "fileops/fileops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "fileops/detail.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::fileops {

namespace {

// Decodes a JSON chain of file operations into FileOp variants, runs it and writes each result
// back as JSON. Decoding picks a record decoder from a tag table, and each decoder works from a
// static list of fields. execute_file_ops checks the destinations, settles earlier runs and opens
// a journal if the chain moves files. It then sends each operation through run_one, which appends
// to one shared result vector and gathers the undo extras. Moves are read back from the results
// and recorded only after the whole chain has gone through, because an error returned by a step
// ends the run at once.
json::Result<std::optional<std::string>> optional_string(const json::Value& v) {
  return json::decode_optional<std::string>(v, json::decode_string);
}

json::Result<std::optional<bool>> optional_bool(const json::Value& v) {
  return json::decode_optional<bool>(v, json::decode_bool);
}

json::Result<FileOp> decode_classify_move(const json::Value& v) {
  static const std::array<json::Field<ClassifyMove>, 3> fields = {
      json::field("by", &ClassifyMove::by, json::decode_string),
      json::field("destination", &ClassifyMove::destination, json::decode_string),
      json::field("format", &ClassifyMove::format, optional_string, json::Presence::Optional),
  };
  return json::decode_record<ClassifyMove>(v, "struct variant FileOp::ClassifyMove", fields);
}

json::Result<FileOp> decode_checksum(const json::Value& v) {
  static const std::array<json::Field<Checksum>, 1> fields = {
      json::field("algorithm", &Checksum::algorithm, json::decode_string),
  };
  return json::decode_record<Checksum>(v, "struct variant FileOp::Checksum", fields);
}

json::Result<FileOp> decode_modify_attributes(const json::Value& v) {
  using M = ModifyAttributes;
  // With all four members optional, an object that names none of them still decodes. It becomes an
  // operation that changes nothing but still gives one result per file.
  constexpr auto optional = json::Presence::Optional;
  static const std::array<json::Field<M>, 4> fields = {
      json::field("created_date", &M::created_date, optional_string, optional),
      json::field("modified_date", &M::modified_date, optional_string, optional),
      json::field("read_only", &M::read_only, optional_bool, optional),
      json::field("hidden", &M::hidden, optional_bool, optional),
  };
  return json::decode_record<M>(v, "struct variant FileOp::ModifyAttributes", fields);
}

// A new kind of operation needs its name here, or no JSON can select it. It also needs a branch in
// run_one, where std::visit does not compile unless each alternative is handled.
constexpr std::array<json::Tagged<FileOp>, 3> kKinds = {{
    {"classify_move", decode_classify_move},
    {"checksum", decode_checksum},
    {"modify_attributes", decode_modify_attributes},
}};

// The moves of a run, one entry per result that has a new path, keys in
// ascending order as stored values are kept.
std::vector<undo::Change> moves_of(const std::vector<FileOpResult>& results) {
  // Results without a new path add nothing. Two files under a classify_move and then a
  // modify_attributes give four results, but at most two changes.
  std::vector<undo::Change> moves;
  for (const FileOpResult& r : results) {
    if (r.new_path)
      moves.push_back({.original_path = r.path, .new_path = *r.new_path});
  }
  return moves;
}

}  // namespace

// Goes through the whole chain before any work starts, so a relative destination in the last
// operation also stops the first. The run and the preview both call it and so refuse the same
// chains.
AppResult<void> detail::check_destinations(std::span<const FileOp> ops) {
  for (const FileOp& op : ops) {
    const auto* move = std::get_if<ClassifyMove>(&op);
    if (move && !platform::path_from_utf8(move->destination).is_absolute())
      return std::unexpected(AppError::file_op(
          fmt::format("分类移动的目标目录必须是绝对路径: \"{}\"", move->destination)));
  }
  return {};
}

namespace {

AppResult<void> run_one(const FileOp& op, std::span<const FileRef> files,
                        std::vector<FileOpResult>& results, undo::RunJournal* journal,
                        undo::RecordExtras& extras) {
  return std::visit(
      Overloaded{
          [&](const ClassifyMove& move) {
            return run_classify_move(move, files, results, journal, &extras.made_folders);
          },
          [&](const Checksum& checksum) { return run_checksum(checksum, files, results); },
          [&](const ModifyAttributes& modify) -> AppResult<void> {
            // Returns nothing to pass on: a failure is written into the file's own result, so the
            // chain continues.
            run_modify_attributes(modify, files, results, &extras.attributes);
            return {};
          },
      },
      op);
}

}  // namespace

json::Result<FileOp> decode_file_op(const json::Value& v) {
  return json::decode_tagged<FileOp>(v, "internally tagged enum FileOp", kKinds);
}

json::Result<std::vector<FileOp>> decode_file_op_chain(const json::Value& v) {
  return json::decode_array<FileOp>(v, decode_file_op);
}

void write_file_op_result(json::Writer& w, const FileOpResult& result) {
  w.begin_object();
  w.member("path", result.path);
  w.member("new_path", result.new_path);
  w.member("error", result.error);
  w.member("checksum", result.checksum);
  w.end_object();
}

AppResult<std::vector<FileOpResult>> execute_file_ops(std::span<const FileRef> files,
                                                      std::span<const FileOp> ops,
                                                      undo::UndoState& undo,
                                                      const Progress& progress,
                                                      const undo::Source& source) {
  TRY_VOID(detail::check_destinations(ops));
  // A run cut short earlier is put right before this one moves files.
  undo::recover_unfinished_runs(undo);
  // Only moves need a journal.
  std::optional<undo::RunJournal> journal;
  // If the journal cannot be opened, TRY returns here, before any operation of this chain has run.
  if (std::ranges::any_of(
          ops, [](const FileOp& op) { return std::holds_alternative<ClassifyMove>(op); }))
    journal.emplace(TRY(undo::RunJournal::begin(undo::Operation::FileMove, json::Object{})));
  std::vector<FileOpResult> results;
  // Three files under two operations make 6, which is both the space reserved and the total told
  // to `progress`.
  std::size_t total = files.size() * ops.size();
  results.reserve(total);
  undo::RecordExtras extras{.source = source};
  // A null pointer tells run_one that there is no journal. The optional owns the journal until
  // this function returns, so the pointer holds for the whole loop.
  undo::RunJournal* noted = journal ? &*journal : nullptr;
  for (const FileOp& op : ops) {
    // Without a listener the operation takes the whole list in one call. An empty list goes this
    // way too, since the loop below would not call the operation at all.
    if (!progress || files.empty()) {
      TRY_VOID(run_one(op, files, results, noted, extras));
      continue;
    }
    // One file at a time, so that the progress is told after each.
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Passing one-file slices in order keeps the results in the same sequence as a single call
      // would.
      TRY_VOID(run_one(op, files.subspan(i, 1), results, noted, extras));
      progress(results.size(), total, files[i].path);
    }
  }
  std::vector<undo::Change> moves = moves_of(results);
  // A chain of checksums alone leaves both lists empty and adds no record. Attribute changes
  // without any move are still recorded, under the same FileMove operation.
  if (!moves.empty() || !extras.attributes.empty())
    undo::record_operation(undo, undo::Operation::FileMove, moves, nullptr, std::move(extras));
  return results;
}

}  // namespace parvex_lib::fileops
