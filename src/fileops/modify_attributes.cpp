// Changing the read-only and hidden attributes and the file times. Only what
// the operation asks for changes; a change that fails, or that this platform
// cannot make, is reported in that file's result.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fileops/detail.hpp"
#include "fileops/fileops.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::fileops {

namespace {

using detail::AttributePlan;
using detail::DateRequest;
using detail::kCreationUnsupported;
using detail::kHiddenUnsupported;
using std::chrono::system_clock;

// Applies an attribute operation to files and reads the date texts it takes. plan_of turns the
// request into optional steps, and a date that cannot be read is kept as an error inside its step
// instead of ending the run. For each file, run_modify_attributes notes the old state if the
// caller wants it, applies the steps and appends one result that joins the messages.
// parse_local_date reads the date and time parts at fixed positions and leaves the conversion from
// local time to the platform.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// An empty date text is an empty field in the form: nothing is asked.
std::optional<DateRequest> date_request(const std::optional<std::string>& text) {
  // There are three outcomes: nullopt for no request, a time, or a message. A text of blanks
  // counts as no request, while "2024-13-01" gives the message because there is no month 13.
  if (!text || trim_blanks(*text).empty())
    return std::nullopt;
  if (auto when = parse_local_date(*text))
    return DateRequest(*when);
  return DateRequest(std::unexpected(fmt::format("无效的日期: {}", *text)));
}

// Keeps three wishes apart: an absent value leaves the attribute alone, while false is a real
// request to clear it.
std::optional<platform::AttributeChange> attribute_change(std::optional<bool> wanted) {
  if (!wanted)
    return std::nullopt;
  return *wanted ? platform::AttributeChange::Set : platform::AttributeChange::Clear;
}

void note_failure(const platform::IoResult<void>& outcome, std::vector<std::string>& errors) {
  if (!outcome)
    errors.push_back(outcome.error().display());
}

void apply_modified(const DateRequest& date, const std::filesystem::path& file,
                    std::vector<std::string>& errors) {
  if (!date) {
    // The plan is shared by the files of a call, so a bad date is reported in the result of each
    // of them.
    errors.push_back(date.error());
    return;
  }
  note_failure(platform::set_modification_time(file, *date), errors);
}

void apply_created(const DateRequest& date, const std::filesystem::path& file,
                   std::vector<std::string>& errors) {
  // The branches exclude each other, so a file gets at most one message about its creation time.
  if (!date) {
    errors.push_back(date.error());
  } else if (!platform::can_change(platform::FileFeature::CreationTime)) {
    errors.emplace_back(kCreationUnsupported);
  } else {
    note_failure(platform::set_creation_time(file, *date), errors);
  }
}

void apply_hidden(platform::AttributeChange change, const std::filesystem::path& file,
                  std::vector<std::string>& errors) {
  if (!platform::can_change(platform::FileFeature::HiddenAttribute)) {
    errors.emplace_back(kHiddenUnsupported);
    return;
  }
  note_failure(platform::set_hidden(file, change), errors);
}

// Applies the plan to one file; every failure's message, in the order the
// changes are made. The times go first, while the file may still be
// writable.
std::vector<std::string> apply_plan(const AttributePlan& plan, const std::filesystem::path& file) {
  std::vector<std::string> errors;
  // The outer optional says whether a change is asked for. The DateRequest inside may still hold
  // an error, which apply_modified reports. A failed step does not stop the ones after it.
  if (plan.modified)
    apply_modified(*plan.modified, file, errors);
  if (plan.created)
    apply_created(*plan.created, file, errors);
  if (plan.read_only)
    note_failure(platform::set_read_only(file, *plan.read_only), errors);
  if (plan.hidden)
    apply_hidden(*plan.hidden, file, errors);
  return errors;
}

// The file as it is, in what the plan is about to change; nothing when
// the file cannot be read (the change will fail too).
std::optional<undo::AttributeState> state_before(const AttributePlan& plan,
                                                 const std::string& path) {
  auto now = platform::read_attributes(platform::path_from_utf8(path));
  if (!now)
    return std::nullopt;
  // Members not filled in below stay unset, so the state covers only what the operation touches.
  undo::AttributeState before{path};
  // The first test asks whether a date was requested, the second whether it could be read. An
  // unreadable date changes nothing, so there is no old value to keep.
  if (plan.modified && *plan.modified)
    before.modified = now->modified;
  if (plan.created && *plan.created)
    before.created = now->created;
  if (plan.read_only)
    before.read_only = now->read_only;
  if (plan.hidden)
    before.hidden = now->hidden;
  return before;
}

std::optional<std::string> joined(const std::vector<std::string>& errors) {
  // No messages must give nullopt and not an empty string, because an absent error is what marks
  // success.
  if (errors.empty())
    return std::nullopt;
  return fmt::format("{}", fmt::join(errors, "; "));
}

// ---- Reading date texts -------------------------------------------------------

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits_at(std::string_view text, std::size_t pos, std::size_t width) {
  // Keeps the loop inside the text: the day at position 8 with width 2 needs ten characters, so
  // "2024-03-9" is refused here.
  if (pos + width > text.size())
    return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
    // For "07" the value goes from 0 to 7. Signs and blanks are refused above, and with the widths
    // used here, 2 and 4, it cannot overflow.
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Whether `text` has `c` at `pos`.
bool char_at(std::string_view text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

std::optional<platform::WallClockTime> read_date_part(std::string_view text) {
  // In "2024-03-09" the year starts at 0, the month at 5 and the day at 8, with dashes at 4 and 7.
  auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  if (!year || !month || !day || !char_at(text, 4, '-') || !char_at(text, 7, '-'))
    return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(*year),
                                   std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // Checks the day against the month and leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (!date.ok())
    return std::nullopt;
  // The time starts at midnight, which is what a text with only a date means.
  return platform::WallClockTime{*year, *month, *day, 0, 0, 0};
}

// Reads "HH:MM" or "HH:MM:SS" into `out`.
bool read_time_part(std::string_view text, platform::WallClockTime& out) {
  // Hours, minutes and seconds need two digits each, so "9:30" is refused for its length.
  if (text.size() != 5 && text.size() != 8)
    return false;
  auto hour = digits_at(text, 0, 2), minute = digits_at(text, 3, 2);
  if (!hour || !minute || !char_at(text, 2, ':') || *hour > 23 || *minute > 59)
    return false;
  // `out` may already be changed when the seconds then turn out bad, so a caller must drop it on
  // false, as parse_local_date does.
  out.hour = *hour;
  out.minute = *minute;
  if (text.size() == 8) {
    auto second = digits_at(text, 6, 2);
    if (!second || !char_at(text, 5, ':') || *second > 59)
      return false;
    out.second = *second;
  }
  return true;
}

}  // namespace

AttributePlan detail::plan_of(const ModifyAttributes& op) {
  // The two dates share a type, and so do the two flags, so swapping a pair here would still
  // compile.
  return AttributePlan{date_request(op.modified_date), date_request(op.created_date),
                       attribute_change(op.read_only), attribute_change(op.hidden)};
}

std::optional<system_clock::time_point> parse_local_date(std::string_view text) {
  text = trim_blanks(text);
  // The length is tested before text[10] is read. Any text that passes with more than ten
  // characters has at least eleven, which keeps substr(11) below in range. "2024-03-09T" passes
  // here but fails on its empty time part.
  if (text.size() != 10 && (text.size() < 11 || (text[10] != ' ' && text[10] != 'T')))
    return std::nullopt;
  auto wall = read_date_part(text.substr(0, 10));
  if (!wall)
    return std::nullopt;
  if (text.size() > 10 && !read_time_part(text.substr(11), *wall))
    return std::nullopt;
  return platform::local_to_utc(*wall);
}

void run_modify_attributes(const ModifyAttributes& op, std::span<const FileRef> files,
                           std::vector<FileOpResult>& results,
                           std::vector<undo::AttributeState>* before) {
  AttributePlan plan = detail::plan_of(op);
  // When nothing is asked for, the files are not read for their old state, but each still gets a
  // result.
  bool changes_something = plan.modified || plan.created || plan.read_only || plan.hidden;
  for (const FileRef& file : files) {
    if (before != nullptr && changes_something) {
      // The old values must be read before apply_plan runs, as they are gone afterwards. A file
      // that cannot be read adds no state.
      if (auto state = state_before(plan, file.path))
        before->push_back(std::move(*state));
    }
    auto errors = apply_plan(plan, platform::path_from_utf8(file.path));
    results.push_back(FileOpResult{file.path, std::nullopt, joined(errors), std::nullopt});
  }
}

}  // namespace parvex_lib::fileops
