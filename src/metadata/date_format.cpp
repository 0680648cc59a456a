// The bracketed date format descriptions of the Date rename rule and of a
// sort into date folders: "[year]-[month]-[day]", with modifiers inside the
// brackets ("[hour repr:12 padding:none]") and a backslash that takes the
// next "[", "]" or "\" literally.

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "metadata/metadata.hpp"

namespace parvex_lib::metadata {
namespace {

using namespace std::chrono;

// ---- The time, in parts -----------------------------------------------------

struct TimeParts {
  int year = 1970;
  unsigned month = 1;    // 1..12
  unsigned day = 1;      // 1..31
  unsigned ordinal = 1;  // day of the year, 1..366
  // 1970-01-01, the date of the other defaults, was a Thursday.
  unsigned weekday = 4;  // 0 = Sunday
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;
  // Whole seconds rounded down, with nanosecond counting forward from them. A quarter of a second
  // before 1970 is -1 here and 750000000 there.
  std::int64_t unix_seconds = 0;
};

// The times the formatter writes: the years -9999 to 9999.
constexpr sys_seconds kFirstTime = sys_days(year(-9999) / January / 1);
// The end is exclusive: the last second of the year 9999 is still within range.
constexpr sys_seconds kEndTime = sys_days(year(10000) / January / 1);

// A time outside the formatter's years is not split: the calendar's
// arithmetic overflows for the farthest ones. Its parts only say which
// side of the range it lies on.
TimeParts split_time(sys_seconds when, std::uint32_t nanosecond) {
  // The years -10000 and 10000 fail the range check in write_description, which then refuses
  // components. The other parts keep their defaults and mean nothing.
  if (when < kFirstTime || when >= kEndTime) {
    TimeParts beyond;
    beyond.year = when < kFirstTime ? -10000 : 10000;
    return beyond;
  }
  // Rounding down rather than towards zero keeps the clock part within 0 to 86399 seconds before
  // 1970 as well: second -1 falls on 1969-12-31 at 23:59:59.
  sys_days day = floor<days>(when);
  year_month_day date(day);
  hh_mm_ss<seconds> clock(when - day);
  TimeParts t;
  t.year = static_cast<int>(date.year());
  t.month = static_cast<unsigned>(date.month());
  t.day = static_cast<unsigned>(date.day());
  // Days since January 1 plus one, so February 1 gives 31 + 1 = 32.
  t.ordinal = static_cast<unsigned>((day - sys_days(date.year() / January / 1)).count()) + 1;
  t.weekday = weekday(day).c_encoding();
  t.hour = static_cast<unsigned>(clock.hours().count());
  t.minute = static_cast<unsigned>(clock.minutes().count());
  t.second = static_cast<unsigned>(clock.seconds().count());
  t.nanosecond = nanosecond;
  t.unix_seconds = when.time_since_epoch().count();
  return t;
}

// ---- The description ----------------------------------------------------------

enum class Padding { Zero, Space, None };
// Automatic writes a sign for negative values alone; Mandatory also puts "+" before zero and
// positive ones.
enum class Sign { Automatic, Mandatory };

enum class Kind {
  Year,
  Month,
  Day,
  Hour,
  Minute,
  Second,
  Subsecond,
  Period,
  Weekday,
  Ordinal,
  UnixTimestamp
};

// One bracketed component with its modifiers. `repr` holds the value of
// the repr modifier (or of case / precision), checked against the
// component's own list when it is read.
struct Component {
  Kind kind = Kind::Year;
  Padding padding = Padding::Zero;
  Sign sign = Sign::Automatic;
  std::string repr;
  int digits = 0;  // subsecond: 1..9, or 0 for "one or more"
  // Applies to weekday numbers: true counts from 1, false from 0.
  bool one_indexed = true;
};

using Item = std::variant<std::string, Component>;

struct KindInfo {
  std::string_view name;
  Kind kind;
  std::string_view default_repr;
};

// A default_repr must be a value that accepts_repr takes for its kind, or empty where the kind has
// no such modifier, because the writers compare against those exact words. A new kind needs a row
// here and a case in write_component.
constexpr std::array<KindInfo, 11> kKinds = {{
    {"year", Kind::Year, "full"},
    {"month", Kind::Month, "numerical"},
    {"day", Kind::Day, ""},
    {"hour", Kind::Hour, "24"},
    {"minute", Kind::Minute, ""},
    {"second", Kind::Second, ""},
    {"subsecond", Kind::Subsecond, ""},
    {"period", Kind::Period, "upper"},
    {"weekday", Kind::Weekday, "long"},
    {"ordinal", Kind::Ordinal, ""},
    {"unix_timestamp", Kind::UnixTimestamp, "second"},
}};

// The comparison is exact, so "Long" does not pass for "long".
bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed)
    if (value == a)
      return true;
  return false;
}

// The kinds whose numbers have a usual width. A padding modifier on another kind finds no match in
// apply_modifier and makes the whole description unreadable.
bool has_padding(Kind k) {
  return k == Kind::Year || k == Kind::Month || k == Kind::Day || k == Kind::Hour ||
         k == Kind::Minute || k == Kind::Second || k == Kind::Ordinal;
}

// The values the repr-like modifier of each kind accepts, under its key.
bool accepts_repr(Kind k, std::string_view key, std::string_view value) {
  switch (k) {
    case Kind::Year:
      return key == "repr" && one_of(value, {"full", "last_two"});
    case Kind::Month:
      return key == "repr" && one_of(value, {"numerical", "long", "short"});
    case Kind::Hour:
      return key == "repr" && one_of(value, {"24", "12"});
    case Kind::Period:
      return key == "case" && one_of(value, {"upper", "lower"});
    case Kind::Weekday:
      return key == "repr" && one_of(value, {"long", "short", "sunday", "monday"});
    case Kind::UnixTimestamp:
      return key == "precision" &&
             one_of(value, {"second", "millisecond", "microsecond", "nanosecond"});
    default:
      return false;
  }
}

// Leaves out untouched when the value is neither word.
bool read_flag(std::string_view value, bool& out) {
  if (value != "true" && value != "false")
    return false;
  out = value == "true";
  return true;
}

// Applies one "key:value" modifier; false when the kind does not take it.
bool apply_modifier(Component& c, std::string_view key, std::string_view value) {
  if (key == "padding" && has_padding(c.kind)) {
    if (!one_of(value, {"zero", "space", "none"}))
      return false;
    c.padding = value == "zero" ? Padding::Zero : value == "space" ? Padding::Space : Padding::None;
    return true;
  }
  if (key == "sign" && (c.kind == Kind::Year || c.kind == Kind::UnixTimestamp)) {
    if (!one_of(value, {"automatic", "mandatory"}))
      return false;
    c.sign = value == "mandatory" ? Sign::Mandatory : Sign::Automatic;
    return true;
  }
  if (key == "digits" && c.kind == Kind::Subsecond) {
    // Zero stands for "1+": write_subsecond then drops trailing zeros instead of cutting at a
    // fixed place.
    if (value == "1+") {
      c.digits = 0;
      return true;
    }
    // One digit from 1 to 9; "0" and "10" are both refused.
    if (value.size() != 1 || value[0] < '1' || value[0] > '9')
      return false;
    c.digits = value[0] - '0';
    return true;
  }
  if (key == "one_indexed" && c.kind == Kind::Weekday)
    return read_flag(value, c.one_indexed);
  // Parsing-only modifier of the names: accepted, it changes no output.
  bool ignored = false;
  if (key == "case_sensitive" &&
      (c.kind == Kind::Month || c.kind == Kind::Weekday || c.kind == Kind::Period))
    return read_flag(value, ignored);
  // Keys not handled above end here, so an unknown key, or a known one on the wrong kind, is
  // refused. When a modifier is repeated, the last value stands.
  if (!accepts_repr(c.kind, key, value))
    return false;
  c.repr = std::string(value);
  return true;
}

// The words of a bracket's content, split at white space.
std::vector<std::string_view> words(std::string_view text) {
  // The words are views into text and are valid no longer than it is.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    std::size_t end = text.find_first_of(" \t", i);
    if (end == std::string_view::npos)
      end = text.size();
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::optional<Component> read_component(std::string_view content) {
  std::vector<std::string_view> parts = words(content);
  // The empty test comes first, since front() may not be called on empty content. "[ year]" is
  // refused, while blanks after the name or between modifiers are fine.
  if (parts.empty() || content.front() == ' ' || content.front() == '\t')
    return std::nullopt;
  const KindInfo* info = nullptr;
  for (const KindInfo& k : kKinds)
    if (k.name == parts[0])
      info = &k;
  if (info == nullptr)
    return std::nullopt;
  Component c;
  c.kind = info->kind;
  c.repr = std::string(info->default_repr);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // The text splits at the first colon, and a word without one is refused. In "repr:12" the key
    // is "repr" and the value "12".
    std::size_t colon = parts[i].find(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    if (!apply_modifier(c, parts[i].substr(0, colon), parts[i].substr(colon + 1)))
      return std::nullopt;
  }
  return c;
}

// The description as literal texts and components; nullopt when it cannot
// be read (an unknown component or modifier, an unclosed bracket, a
// backslash before any other character or at the end).
std::optional<std::vector<Item>> read_description(std::string_view format) {
  std::vector<Item> items;
  std::string literal;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '\\') {
      // The end is tested before the next character is looked at. Stepping i forward below keeps
      // an escaped bracket from being read as the start of a component.
      if (i + 1 == format.size() || !one_of(format.substr(i + 1, 1), {"[", "]", "\\"}))
        return std::nullopt;
      literal += format[++i];
    } else if (c == '[') {
      // The first "]" closes the component, and a backslash has no special meaning inside it. A
      // "]" outside a component is plain text.
      std::size_t close = format.find(']', i + 1);
      if (close == std::string_view::npos)
        return std::nullopt;
      auto component = read_component(format.substr(i + 1, close - i - 1));
      if (!component)
        return std::nullopt;
      // Text collected so far goes in before the component, which keeps the items in written
      // order. The exchange also empties literal for the text that follows.
      if (!literal.empty())
        items.emplace_back(std::exchange(literal, {}));
      items.emplace_back(*component);
      // The loop's own increment then steps past the closing bracket.
      i = close;
    } else {
      literal += c;
    }
  }
  if (!literal.empty())
    items.emplace_back(std::move(literal));
  return items;
}

// ---- Writing ------------------------------------------------------------------

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Starts at Sunday to match TimeParts::weekday, which is used directly as the index.
constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The width is a minimum and never cuts: 7 at width 3 becomes "007" with zeros, and 123 at width 2
// stays "123".
void write_padded(std::string& out, std::uint64_t value, std::size_t width, Padding padding) {
  std::string digits = fmt::format("{}", value);
  if (padding != Padding::None && digits.size() < width)
    out.append(width - digits.size(), padding == Padding::Zero ? '0' : ' ');
  out += digits;
}

void write_sign(std::string& out, bool negative, Sign sign) {
  if (negative) {
    out += '-';
  } else if (sign == Sign::Mandatory) {
    out += '+';
  }
}

void write_year(std::string& out, const Component& c, int year) {
  // The sign is split off first so that padding goes between it and the digits: year -5 becomes
  // "-0005".
  std::uint64_t magnitude = static_cast<std::uint64_t>(year < 0 ? -std::int64_t{year} : year);
  write_sign(out, year < 0, c.sign);
  // The remainder is taken from the magnitude, so 2007 gives "07" and, without padding, "7".
  if (c.repr == "last_two") {
    write_padded(out, magnitude % 100, 2, c.padding);
  } else {
    write_padded(out, magnitude, 4, c.padding);
  }
}

void write_subsecond(std::string& out, int digits, std::uint32_t nanosecond) {
  // Nine digits with leading zeros, so that 5000000 reads as "005000000" and each digit keeps its
  // decimal place. nanosecond must be below 1000000000.
  std::string all = fmt::format("{:09}", nanosecond);
  if (digits == 0) {
    std::size_t last = all.find_last_not_of('0');
    // 120000000 gives "12"; a fraction of zero still gives one "0".
    out += all.substr(0, last == std::string::npos ? 1 : last + 1);
  } else {
    // The digits are cut, not rounded: 129999999 at two digits gives "12".
    out += all.substr(0, static_cast<std::size_t>(digits));
  }
}

void write_weekday(std::string& out, const Component& c, unsigned weekday) {
  std::string_view name = kWeekdayNames[weekday];
  if (c.repr == "long") {
    out += name;
  } else if (c.repr == "short") {
    out += name.substr(0, 3);
  } else {
    // Adding 6 modulo 7 moves the start of the week to Monday: Monday goes from 1 to 0 and Sunday
    // from 0 to 6. With one_indexed they are written as 1 and 7.
    unsigned from_start = c.repr == "sunday" ? weekday : (weekday + 6) % 7;
    out += fmt::format("{}", from_start + (c.one_indexed ? 1 : 0));
  }
}

void write_unix_timestamp(std::string& out, const Component& c, const TimeParts& t) {
  int fraction_digits = c.repr == "millisecond"   ? 3
                        : c.repr == "microsecond" ? 6
                        : c.repr == "nanosecond"  ? 9
                                                  : 0;
  std::uint64_t scale = 1;
  for (int i = 0; i < fraction_digits; ++i)
    scale *= 10;
  // For milliseconds the scale is 1000, so 750000000 is divided by 1000000 and gives 750. For
  // whole seconds the scale is 1 and the fraction is 0.
  std::uint64_t fraction = t.nanosecond / (1000000000 / scale);
  // The value is seconds × scale + fraction; written as whole seconds and
  // the fraction's digits so that no time within range overflows.
  bool negative = t.unix_seconds < 0;
  std::uint64_t whole = static_cast<std::uint64_t>(t.unix_seconds);
  if (t.unix_seconds < 0) {
    // Before 1970 the fraction counts forward from a negative second, so the magnitude has to be
    // worked out again. With -1 seconds and 750 milliseconds, whole becomes 0 and the fraction
    // 1000 - 750 = 250, written as "-250". With no fraction, the second taken off is put back: -2
    // gives 1, then 2.
    whole = static_cast<std::uint64_t>(-(t.unix_seconds + 1));
    if (fraction == 0) {
      ++whole;
    } else {
      fraction = scale - fraction;
    }
  }
  write_sign(out, negative, c.sign);
  // With no whole seconds, the fraction is the entire number and takes no leading zeros: 5
  // milliseconds is "5". After whole seconds it needs them, so 1 second and 5 milliseconds is
  // "1005".
  if (whole == 0 && fraction_digits > 0) {
    out += fmt::format("{}", fraction);
  } else if (fraction_digits > 0) {
    out += fmt::format("{}{:0{}}", whole, fraction, fraction_digits);
  } else {
    out += fmt::format("{}", whole);
  }
}

void write_component(std::string& out, const Component& c, const TimeParts& t) {
  switch (c.kind) {
    case Kind::Year:
      return write_year(out, c, t.year);
    case Kind::Month:
      if (c.repr == "numerical")
        return write_padded(out, t.month, 2, c.padding);
      // Month names ignore the padding modifier. The month counts from 1 and the table from 0.
      out += c.repr == "long" ? kMonthNames[t.month - 1] : kMonthNames[t.month - 1].substr(0, 3);
      return;
    case Kind::Day:
      return write_padded(out, t.day, 2, c.padding);
    case Kind::Hour: {
      // On the 12-hour clock, hours 0 and 12 are both written as 12, and 13 becomes 1.
      unsigned hour = c.repr == "12" ? (t.hour % 12 == 0 ? 12 : t.hour % 12) : t.hour;
      return write_padded(out, hour, 2, c.padding);
    }
    case Kind::Minute:
      return write_padded(out, t.minute, 2, c.padding);
    case Kind::Second:
      return write_padded(out, t.second, 2, c.padding);
    case Kind::Subsecond:
      return write_subsecond(out, c.digits, t.nanosecond);
    case Kind::Period:
      // Noon, hour 12, is already PM, and midnight, hour 0, is AM.
      out += t.hour < 12 ? (c.repr == "lower" ? "am" : "AM") : (c.repr == "lower" ? "pm" : "PM");
      return;
    case Kind::Weekday:
      return write_weekday(out, c, t.weekday);
    case Kind::Ordinal:
      return write_padded(out, t.ordinal, 3, c.padding);
    case Kind::UnixTimestamp:
      return write_unix_timestamp(out, c, t);
  }
}

// The formatter covers the years -9999 to 9999: no component can be written
// for a time outside them, while literal text still can.
std::optional<std::string> write_description(const std::vector<Item>& items, const TimeParts& t) {
  bool in_range = t.year >= -9999 && t.year <= 9999;
  std::string out;
  for (const Item& item : items) {
    if (const auto* text = std::get_if<std::string>(&item)) {
      out += *text;
    } else if (in_range) {
      write_component(out, std::get<Component>(item), t);
    } else {
      // Gives up the whole result, including text already written, rather than returning part of a
      // name.
      return std::nullopt;
    }
  }
  return out;
}

// Turns three fixed layouts into bracketed descriptions on an exact match. Other text is read as a
// description itself, so "yyyymmdd", having no brackets, comes out as that literal text.
std::string_view expand_fixed_layout(std::string_view format) {
  if (format == "YYYYMMDD")
    return "[year][month][day]";
  if (format == "YYYY-MM-DD")
    return "[year]-[month]-[day]";
  if (format == "YYYY-MM-DD_HH-mm-ss")
    return "[year]-[month]-[day]_[hour]-[minute]-[second]";
  return format;
}

}  // namespace

// Has two different failure results: a description that cannot be read comes back unchanged, while
// a readable one with a component gives an empty string for a time outside the formatter's years.
// No time zone is applied to when.
std::string format_date(std::string_view format, sys_seconds when, std::uint32_t nanosecond) {
  auto items = read_description(expand_fixed_layout(format));
  if (!items)
    return std::string(format);
  return write_description(*items, split_time(when, nanosecond)).value_or("");
}

}  // namespace parvex_lib::metadata
