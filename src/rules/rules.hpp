#pragma once

// The rename engine: rule chains, the preview of a batch rename, and the
// run that carries a clean preview out on disk.
//
//   auto rules = rules::decode_rule_chain(value);            // json::Result<RuleChain>
//   rules::CompiledChain chain(std::move(*rules));           // patterns compiled once
//   auto name = rules::apply_rule_chain("IMG_1.JPG", chain, 0);  // new name or error text
//   rules::RenamePreview preview = rules::build_rename_preview(files, chain);
//   auto moves = rules::execute_rename(files, chain, state.undo);
//
// A display name is split once into a stem (everything before its last
// ".") and an extension (everything after it). Every rule except ExtCase
// rewrites the stem, in chain order; then the ExtCase rules rewrite the
// extension, and the two are joined again. The first rule that fails ends
// the chain for that file, and its text becomes the file's error.
//
// A few rules read the file itself: a Date rule of the date taken or of
// the file's own dates, and a Metadata rule. The preview reads what they
// need once per file (read_file_info) and passes it to apply_rule_chain,
// with Notes for what was missing; a chain without them opens no file.
//
// A run first repeats the preview and refuses unless it is clean, then
// moves every file to a temporary name in its folder, then every file to
// its new name, and hands the undo history one "rename" record. A move
// never replaces a file; when any move fails, the files already moved are
// moved back, newest first.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"
#include "metadata/metadata.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::rules {

// ---- Rules ------------------------------------------------------------------

// Replaces every non-overlapping occurrence of `find` in the stem. Literal
// search is exact (ignore_case is read only with use_regex); in regex mode
// the replacement text is taken literally, "$1" is not expanded.
struct Replace {
  std::string find;
  std::string replace;
  bool use_regex = false;
  bool ignore_case = false;
};

// Inserts `text` before the code point at `position`; a position at or past
// the end appends.
struct Insert {
  std::string text;
  std::uint64_t position = 0;
};

// Appends prefix, start + step × position (zero-padded to `digits`) and
// suffix. Every Number rule of a chain counts with the first one's start,
// step and per_folder. With per_folder the count restarts in each folder:
// the position is the file's index among the batch's files of its folder.
// "per_folder" may be absent from the JSON (false), so chains stored
// before it existed keep their meaning.
struct Number {
  std::uint32_t start = 1;
  std::uint32_t step = 1;
  std::uint32_t digits = 3;
  std::string prefix;
  std::string suffix;
  bool per_folder = false;
};

// Where a Date rule takes its time from.
//   Now       the current UTC time; the default, so chains stored before
//             "source" existed keep their meaning
//   Taken     when the photo or video was taken, as the camera's clock
//             showed it (no zone applied); the file's last change, on the
//             local clock, when it records none (the preview notes it)
//   Modified  the file's last change, on this computer's local clock
//   Created   the file's creation, on the local clock; its last change
//             where the system keeps no creation time
enum class DateSource { Now, Taken, Modified, Created };

// Replaces the stem with the time of `source` written by `format` (see
// format_date).
struct Date {
  std::string format = "YYYYMMDD";
  DateSource source = DateSource::Now;
};

// Changes the letter case of the extension: "lower", "upper" or
// "capitalize"; any other mode leaves it as it is.
struct ExtCase {
  std::string mode = "lower";
};

// Keeps one capture group of the first match of `pattern` in the stem.
struct Regex {
  std::string pattern;
  std::uint64_t capture_group = 1;
};

// Inserts a fact the file records of itself (its camera, its exposure, its
// pixel size: see metadata::Field) before the code point at `position`, as
// Insert does; nothing when the file records none (the preview notes it).
struct Metadata {
  metadata::Field field = metadata::Field::CameraModel;
  std::uint64_t position = 0;
};

// The seven kinds, in their declared order (the order of their tags).
using Rule = std::variant<Replace, Insert, Number, Date, ExtCase, Regex, Metadata>;
using RuleChain = std::vector<Rule>;

// The widest zero padding a Number rule may ask for: wider than any name a
// file system takes, and small enough that a typo cannot ask for gigabytes.
inline constexpr std::uint32_t kMaxNumberDigits = 255;

// Reads one rule from its flat JSON object, tagged by its "type" member.
// Fails with the reader's texts: "missing field `type`", "unknown variant
// `x`, expected one of `replace`, ...", an invalid type "internally tagged
// enum Rule" for a value that is not an object, missing or duplicate fields
// and out-of-range numbers (a Number "digits" above 255 included), and an
// unknown variant for a Date "source" (`now`, `taken`, `modified`,
// `created`; absent is "now") or a Metadata "field" (the nine names).
json::Result<Rule> decode_rule(const json::Value& v);

// Reads a rule chain: a JSON array of rules. The first bad rule fails it.
json::Result<RuleChain> decode_rule_chain(const json::Value& v);

// Whether Windows refuses `name` (one path component, UTF-8) for a reason
// beyond the characters every system forbids: a name ending in a dot or a
// space, and the device names CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9
// in any letter case, alone or with an extension ("nul.txt"). Checked on
// every system, because renamed files so often end up on Windows.
bool is_windows_reserved_name(std::string_view name);

// ---- Applying a chain -------------------------------------------------------

namespace detail {
struct CompiledPattern;
}

// A rule chain ready to be applied to many names: every regular
// expression of it compiled once (a pattern that does not compile keeps
// the engine's error text, which every file then reports).
class CompiledChain {
 public:
  explicit CompiledChain(RuleChain rules);
  ~CompiledChain();
  CompiledChain(CompiledChain&&) noexcept;
  CompiledChain& operator=(CompiledChain&&) noexcept;

  const RuleChain& rules() const { return m_rules; }
  // The compiled pattern of rule `index`; nullptr for rules without one.
  const detail::CompiledPattern* pattern(std::size_t index) const;
  // Start and step of the chain's first Number rule (1 and 1 when none).
  std::uint32_t number_start() const { return m_number_start; }
  std::uint32_t number_step() const { return m_number_step; }
  // Whether the first Number rule restarts the count in each folder.
  bool number_per_folder() const { return m_number_per_folder; }
  // Whether a rule reads the file itself (a date taken, modified or
  // created, or a metadata field): only then is any file opened.
  bool reads_files() const { return m_reads_facts || m_reads_times; }
  bool reads_facts() const { return m_reads_facts; }
  bool reads_times() const { return m_reads_times; }

 private:
  RuleChain m_rules;
  std::vector<std::unique_ptr<detail::CompiledPattern>> m_patterns;
  std::uint32_t m_number_start = 1;
  std::uint32_t m_number_step = 1;
  bool m_number_per_folder = false;
  bool m_reads_facts = false;
  bool m_reads_times = false;
};

// What a chain's rules read of one file, beyond its name.
struct FileInfo {
  metadata::Facts facts;
  std::optional<metadata::DateTime> modified;  // its last change, on the local clock
  std::optional<metadata::DateTime> created;   // its creation, on the local clock
};

// What `chain` reads of the file at `path`, read once: its facts when a
// rule asks for the date taken or a metadata field; its dates when a rule
// asks for them, or for a date taken the file does not record. What cannot
// be read stays absent; nothing fails.
FileInfo read_file_info(std::string_view path, const CompiledChain& chain);

// What a chain marks on a file's new name for the user to see.
struct Notes {
  bool no_date_taken = false;  // a Date rule took the last change for the date taken
  bool no_metadata = false;    // a Metadata rule found no value and inserted nothing

  friend bool operator==(const Notes&, const Notes&) = default;
};

// A Date rule's failure when the file's dates cannot be read at all (the
// file is not there, say).
inline constexpr std::string_view kNoFileDate = "无法读取文件日期";

// The new name of `display_name` under `chain`, for the file at 0-based
// `position` of its batch; or the error text of the first rule that failed
// (the regex engine's compile error, "正则未匹配", "正则捕获组未匹配", and
// kNoFileDate for a Date rule that needs the file's dates when `file` holds
// none). `file` is what read_file_info read of the file, for the rules that
// read it (none read as nothing found); `notes`, when given, gets the
// chain's marks. Deterministic except for Date rules of the current time,
// which read the UTC clock.
std::expected<std::string, std::string> apply_rule_chain(std::string_view display_name,
                                                         const CompiledChain& chain,
                                                         std::uint32_t position,
                                                         const FileInfo* file = nullptr,
                                                         Notes* notes = nullptr);

// The date formatter, shared with the sort into date folders.
using metadata::format_date;

// ---- Preview ----------------------------------------------------------------

struct RenamePreviewItem {
  std::string original_name;
  std::string new_name;
  std::string path;
  bool conflict = false;
  std::optional<std::string> error;
  Notes notes;
};

struct RenamePreview {
  std::vector<RenamePreviewItem> items;
  // The number of distinct new names that two or more error-free items share.
  std::uint64_t conflicts = 0;
  std::vector<std::string> errors;
};

// The folder of `full_path` (its parent as text; "." when it has none, as
// a bare root or an empty path) joined with `name` by the platform's path
// rules: one separator between them unless the folder is empty or already
// ends in one.
std::string target_path(std::string_view full_path, std::string_view name);

// target_path for the files of a batch, which mostly share a folder: the
// folder of the previous path is kept while the text before the last
// component stays the same.
class TargetPaths {
 public:
  std::string of(std::string_view full_path, std::string_view name);

 private:
  std::optional<std::string> m_prefix;
  std::string m_folder;
};

// Applies the chain to every file, in order (a file's position is its index
// in the batch, or in its folder when the chain numbers per folder), and
// checks each new name: the
// chain's own failure, illegal characters, a name no file can have, a
// target path over 260 code points, a target that already exists on disk
// and is not one of the batch's own files (one metadata query per file).
// New names shared by error-free items are conflicts. A chain that reads
// the files (CompiledChain::reads_files) reads each once; any other opens
// none. Never fails as a whole.
RenamePreview build_rename_preview(std::span<const FileRef> files, const CompiledChain& chain);

// The preview as compact JSON: {"items":[{"original_name","new_name","path",
// "conflict","error","notes"}],"conflicts","errors"}; "notes" is an array
// of "no_date_taken" and "no_metadata", in that order, empty when neither.
std::string rename_preview_json(const RenamePreview& preview);

// ---- Run --------------------------------------------------------------------

// One renamed file: where it was and where it is now.
struct Move {
  std::string original_path;
  std::string new_path;
};

// Renames the batch on disk with the names of a clean preview, through
// temporary names "__parvex_tmp_{position}__{display name}" in each file's
// folder, and records one "rename" run in `undo`. Fails, with nothing
// recorded and every moved file moved back, with the rule kind for a
// preview with conflicts or errors, or the file-operation kind when a move
// fails ("临时重命名失败 {path}: {system error}", "最终重命名失败 {new name}:
// {system error}").
// The undo record names `source` as where the run came from.
AppResult<std::vector<Move>> execute_rename(std::span<const FileRef> files,
                                            const CompiledChain& chain, undo::UndoState& undo,
                                            const undo::Source& source = {});

// Writes the run's result: [[original path, new path], ...].
void write_moves(json::Writer& w, std::span<const Move> moves);

}  // namespace parvex_lib::rules
