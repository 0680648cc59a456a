// What a file-operation run would do, worked out without touching a file:
// the same categories, names and checks as the run, against the disk as it
// is and the files the run would have moved by then.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <unordered_set>

#include "fileops/detail.hpp"
#include "fileops/fileops.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::fileops {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Works out what a chain of file operations would do, without changing any file, and writes the
// outcome as JSON. preview_file_ops pairs each file with the place where its content lies now,
// then takes each operation over the files with one Simulation shared by the whole chain.
// classify_one both reads and extends that state, while the checksum and attribute previews only
// ask it whether a file is still there. The order of operations and files therefore matters, since
// later answers depend on earlier ones.
constexpr std::string_view kMissing = "文件不存在";
constexpr std::string_view kMovedAway = "文件已被前面的分类移动移走";

// What the run would have done by now: the files it moved away, and the
// targets it would have taken.
struct Simulation {
  // Holds paths exactly as the batch gives them, because later operations look a file up by that
  // same text.
  std::unordered_set<std::string> moved_away;
  std::set<fs::path> taken;
};

// A file of the batch: its path in the run, and where its content lies now.
struct Planned {
  // Both members are references, so the caller's lists must outlive the Planned entries.
  const FileRef& file;
  const std::string& content;
};

// Why an operation would find no file at `path`, if it would not.
std::optional<std::string_view> absence(const Simulation& sim, const Planned& f) {
  // Must come before the look at the disk: the preview moves nothing, so a file it has sent away
  // is still there and would seem present.
  if (sim.moved_away.contains(f.file.path))
    return kMovedAway;
  if (!platform::exists_following_links(platform::path_from_utf8(f.content)))
    return kMissing;
  return std::nullopt;
}

bool is_free(const Simulation& sim, const fs::path& target) {
  // Both questions are needed, since a target promised to an earlier file is not on disk yet.
  return !sim.taken.contains(target) &&
         platform::entry_kind(target, platform::Links::Keep) == platform::EntryKind::Missing;
}

// The target the run's move would end at: the name itself, or the first
// "stem (n).ext" that neither the disk nor an earlier file of the batch holds.
std::optional<fs::path> free_target(const Simulation& sim, const fs::path& from,
                                    const fs::path& folder, std::string_view name) {
  fs::path target = folder / platform::path_from_utf8(name);
  // A file already in its category folder occupies the target itself. Without the first test it
  // would count as taken and be given a number.
  if (detail::is_same_place(from, target) || is_free(sim, target))
    return target;
  // If "a.jpg" is held, this tries "a (1).jpg", then "a (2).jpg", up to kMaxNumberedNames. A name
  // that is not plain is never numbered, so it ends at nullopt when its own target is held.
  for (unsigned n = 1; n <= detail::kMaxNumberedNames && detail::is_plain_name(name); ++n) {
    target = folder / platform::path_from_utf8(numbered_name(name, n));
    if (is_free(sim, target))
      return target;
  }
  return std::nullopt;
}

FileOpPreview classify_one(const ClassifyMove& op, const Planned& f, Simulation& sim) {
  const FileRef& file = f.file;
  FileOpPreview out{file.path, "classify_move", std::nullopt, std::nullopt, {}, std::nullopt};
  if (auto why = absence(sim, f)) {
    out.error = std::string(*why);
    return out;
  }
  fs::path from = platform::path_from_utf8(file.path);
  detail::Category category = detail::category_of(op, file.path, f.content);
  // Noted before the folder is checked, so a file whose folder then fails keeps the note.
  if (category.no_date_taken)
    out.notes.push_back(kNoDateTaken);
  // Fails this file only. Nothing is entered in `sim`, so later operations still find the file at
  // its path.
  if (!category.folder) {
    out.error = std::move(category.folder).error();
    return out;
  }
  fs::path folder = platform::path_from_utf8(op.destination) / *category.folder;
  auto target = free_target(sim, from, folder, file.display_name);
  if (!target) {
    out.error = "目标文件已存在";
    return out;
  }
  out.new_path = platform::path_to_utf8(*target);
  // Claimed even when the file stays where it is. Of two files named "a.jpg" bound for one folder,
  // the first gets the name if it is free, and the second finds it here and becomes "a (1).jpg".
  sim.taken.insert(*target);
  // A file that keeps its place must not count as moved away, or the operations after this one
  // would report it as gone.
  if (!detail::is_same_place(from, *target))
    sim.moved_away.insert(file.path);
  return out;
}

FileOpPreview checksum_one(const Checksum& op, const Planned& f, const Simulation& sim) {
  const FileRef& file = f.file;
  FileOpPreview out{file.path, "checksum", std::nullopt, std::nullopt, {}, std::nullopt};
  // Nothing is read or hashed. The file's presence comes first, then a Digest is created only to
  // learn whether the algorithm is known, and `checksum` receives the algorithm's name.
  if (auto why = absence(sim, f))
    out.error = fmt::format("读取失败 {}: {}", file.path, *why);
  else if (!Digest::create(op.algorithm))
    out.error = "不支持的校验算法";
  else
    out.checksum = op.algorithm;
  return out;
}

std::string local_text(system_clock::time_point when) {
  // A time that cannot be shown as local time becomes "?", so the preview still has a text for it.
  auto wall = platform::utc_to_local(when);
  if (!wall)
    return "?";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", wall->year, wall->month, wall->day,
                     wall->hour, wall->minute, wall->second);
}

// An unknown date stays apart from any text, so setting a date where none is known shows as a
// change.
AttributeValue date_value(const std::optional<system_clock::time_point>& when) {
  if (!when)
    return std::monostate{};
  return local_text(*when);
}

AttributeValue flag_value(const std::optional<bool>& flag) {
  if (!flag)
    return std::monostate{};
  return *flag;
}

// Adds a change of a date to `out`, or the reason it cannot be made.
void preview_date(std::string_view field, const detail::DateRequest& wanted,
                  const AttributeValue& before, std::vector<AttributeChangePreview>& changes,
                  std::vector<std::string>& errors) {
  if (!wanted) {
    errors.push_back(wanted.error());
    return;
  }
  AttributeValue after = local_text(*wanted);
  // Both sides come from local_text, which stops at seconds. Times that differ by less than that
  // within the same second give the same text and are not listed.
  if (after != before)
    changes.push_back({field, before, std::move(after)});
}

void preview_flag(std::string_view field, platform::AttributeChange wanted,
                  const AttributeValue& before, std::vector<AttributeChangePreview>& changes) {
  // Set gives true and Clear gives false. Hiding a file that is already hidden lists nothing,
  // while an unknown earlier state differs from both and is listed.
  AttributeValue after = wanted == platform::AttributeChange::Set;
  if (after != before)
    changes.push_back({field, before, std::move(after)});
}

void preview_attributes(const detail::AttributePlan& plan, const platform::FileAttributes& now,
                        FileOpPreview& out) {
  std::vector<std::string> errors;
  if (plan.modified)
    preview_date("modified", *plan.modified, date_value(now.modified), out.changes, errors);
  // Where the platform cannot set creation times, only the error is added and no change is listed
  // for the field.
  if (plan.created && !platform::can_change(platform::FileFeature::CreationTime))
    errors.emplace_back(detail::kCreationUnsupported);
  else if (plan.created)
    preview_date("created", *plan.created, date_value(now.created), out.changes, errors);
  if (plan.read_only)
    preview_flag("read_only", *plan.read_only, flag_value(now.read_only), out.changes);
  if (plan.hidden && !platform::can_change(platform::FileFeature::HiddenAttribute))
    errors.emplace_back(detail::kHiddenUnsupported);
  else if (plan.hidden)
    preview_flag("hidden", *plan.hidden, flag_value(now.hidden), out.changes);
  // Changes and errors can stand side by side: a valid modification date next to an unreadable
  // creation date can give one change and one message.
  if (!errors.empty())
    out.error = fmt::format("{}", fmt::join(errors, "; "));
}

FileOpPreview attributes_one(const detail::AttributePlan& plan, const Planned& f,
                             const Simulation& sim) {
  FileOpPreview out{f.file.path, "modify_attributes", std::nullopt, std::nullopt, {}, std::nullopt};
  if (auto why = absence(sim, f)) {
    out.error = std::string(*why);
    return out;
  }
  // Reads from where the content lies now, while the record carries the file's path in the run.
  auto now = platform::read_attributes(platform::path_from_utf8(f.content));
  if (!now) {
    out.error = now.error().display();
    return out;
  }
  preview_attributes(plan, *now, out);
  return out;
}

void preview_op(const FileOp& op, std::span<const Planned> files, Simulation& sim,
                std::vector<FileOpPreview>& out) {
  std::visit(Overloaded{
                 [&](const ClassifyMove& move) {
                   for (const Planned& f : files)
                     out.push_back(classify_one(move, f, sim));
                 },
                 [&](const Checksum& checksum) {
                   for (const Planned& f : files)
                     out.push_back(checksum_one(checksum, f, sim));
                 },
                 [&](const ModifyAttributes& modify) {
                   // Worked out once for all files of the operation, by the same function as in
                   // the run, so both read date texts alike.
                   detail::AttributePlan plan = detail::plan_of(modify);
                   for (const Planned& f : files)
                     out.push_back(attributes_one(plan, f, sim));
                 },
             },
             op);
}

void write_value(json::Writer& w, const AttributeValue& v) {
  // An unknown value becomes JSON null and a flag true or false, so a reader can tell "not known"
  // from "off".
  std::visit(Overloaded{
                 [&](std::monostate) { w.null(); },
                 [&](bool b) { w.boolean(b); },
                 [&](const std::string& s) { w.string(s); },
             },
             v);
}

}  // namespace

AppResult<std::vector<FileOpPreview>> preview_file_ops(std::span<const FileRef> files,
                                                       std::span<const FileOp> ops,
                                                       std::span<const std::string> now) {
  TRY_VOID(detail::check_destinations(ops));
  std::vector<Planned> planned;
  planned.reserve(files.size());
  // `now` may be shorter than `files`. With three files and one entry, the second and third are
  // looked up at their own paths.
  for (std::size_t i = 0; i < files.size(); ++i)
    planned.push_back({files[i], i < now.size() ? now[i] : files[i].path});
  // Lives outside the loop over operations so that the moves of one are known to the next.
  Simulation sim;
  std::vector<FileOpPreview> out;
  out.reserve(files.size() * ops.size());
  for (const FileOp& op : ops)
    preview_op(op, planned, sim, out);
  return out;
}

void write_file_op_preview(json::Writer& w, const FileOpPreview& p) {
  w.begin_object();
  w.member("path", p.path);
  w.member("operation", p.operation);
  w.member("new_path", p.new_path);
  w.member("checksum", p.checksum);
  // The arrays are written even when empty, so a reader finds [] here and not a missing member.
  w.key("changes");
  w.begin_array();
  for (const AttributeChangePreview& c : p.changes) {
    w.begin_object();
    w.member("field", c.field);
    w.key("before");
    write_value(w, c.before);
    w.key("after");
    write_value(w, c.after);
    w.end_object();
  }
  w.end_array();
  w.member("error", p.error);
  w.key("notes");
  w.begin_array();
  for (std::string_view note : p.notes)
    w.string(note);
  w.end_array();
  w.end_object();
}

}  // namespace parvex_lib::fileops
