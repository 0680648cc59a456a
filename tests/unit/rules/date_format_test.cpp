// format_date: the fixed layouts, the bracketed components and modifiers,
// escapes, and the two fallbacks.

#include <gtest/gtest.h>

#include <chrono>

#include "rules/rules.hpp"

namespace parvex_lib::rules {
namespace {

using namespace std::chrono;

// Friday 2024-03-15 14:05:09.123456789 UTC, day 75 of a leap year.
const sys_seconds kAfternoon = sys_days{2024y / March / 15} + 14h + 5min + 9s;
// The nine digits all differ, so a wrong cut or scale shows up: `digits:3` must give 123, and
// millisecond precision must append 123 to 1710511509.
constexpr std::uint32_t kNanos = 123456789;

// One row: `format` is both the input and the text printed when the row fails, so a failing row
// names itself.
struct Case {
  const char* format;
  const char* expected;
};

// Bracketed components are zero-padded unless told otherwise, which is why `[year][month][day]`
// gives the same text as the fixed YYYYMMDD. Text around components is copied through, and an
// empty format gives an empty result.
TEST(FormatDate, WritesTheFixedLayoutsAndTheirDescriptions) {
  const Case cases[] = {
      {"YYYYMMDD", "20240315"},
      {"YYYY-MM-DD", "2024-03-15"},
      {"YYYY-MM-DD_HH-mm-ss", "2024-03-15_14-05-09"},
      {"[year][month][day]", "20240315"},
      {"[year]-[month]-[day]_[hour]-[minute]-[second]", "2024-03-15_14-05-09"},
      {"[year]/[month]", "2024/03"},
      {"IMG [day].[month]", "IMG 15.03"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_date(c.format, kAfternoon, kNanos), c.expected) << c.format;
}

TEST(FormatDate, ComponentsAndModifiers) {
  // Friday is 6 when the week starts on Sunday and 5 when it starts on Monday, and
  // `one_indexed:false` takes one off each. Day 75 is 31 + 29 + 15. Finer timestamp precision
  // scales the seconds and adds the matching part of kNanos. The last row shows that repeated
  // blanks, a tab and a trailing blank between modifiers are accepted.
  const Case cases[] = {
      {"[year repr:last_two]", "24"},
      {"[year sign:mandatory]", "+2024"},
      {"[year padding:none]", "2024"},
      {"[month repr:long] [month repr:short]", "March Mar"},
      {"[month padding:none]/[month padding:space]", "3/ 3"},
      {"[day padding:none]", "15"},
      {"[hour repr:12]", "02"},
      {"[hour repr:12 padding:none][period case:lower]", "2pm"},
      {"[hour repr:24 padding:zero]", "14"},
      {"[period]", "PM"},
      {"[minute padding:none]:[second padding:none]", "5:9"},
      {"[minute padding:space]", " 5"},
      {"[weekday]", "Friday"},
      {"[weekday repr:short]", "Fri"},
      {"[weekday repr:sunday]", "6"},
      {"[weekday repr:monday]", "5"},
      {"[weekday repr:monday one_indexed:false]", "4"},
      {"[weekday repr:sunday one_indexed:false]", "5"},
      {"[weekday case_sensitive:false]", "Friday"},
      {"[ordinal]", "075"},
      {"[ordinal padding:none]", "75"},
      {"[subsecond]", "123456789"},
      {"[subsecond digits:3]", "123"},
      {"[subsecond digits:1]", "1"},
      {"[subsecond digits:9]", "123456789"},
      {"[unix_timestamp]", "1710511509"},
      {"[unix_timestamp precision:millisecond]", "1710511509123"},
      {"[unix_timestamp precision:microsecond]", "1710511509123456"},
      {"[unix_timestamp precision:nanosecond]", "1710511509123456789"},
      {"[unix_timestamp sign:mandatory]", "+1710511509"},
      {"[hour  repr:12\tpadding:none ]", "2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_date(c.format, kAfternoon, kNanos), c.expected) << c.format;
}

TEST(FormatDate, EdgesOfTheClock) {
  // 2023-01-01 was a Sunday, so this one moment covers both hour 0 and the wrap of the weekday
  // numbers: 1 counted from Sunday, 7 counted from Monday.
  const sys_seconds midnight = sys_days{2023y / January / 1};
  // Hour 0 has no zero on a 12-hour clock; it is written as 12 with AM.
  EXPECT_EQ(format_date("[hour repr:12] [period]", midnight), "12 AM");
  EXPECT_EQ(format_date("[hour]:[minute]:[second]", midnight), "00:00:00");
  EXPECT_EQ(format_date("[weekday]", midnight), "Sunday");
  EXPECT_EQ(format_date("[weekday repr:sunday] [weekday repr:monday]", midnight), "1 7");
  EXPECT_EQ(format_date("[ordinal]", sys_days{2024y / December / 31}), "366");
  // Without `digits`, trailing zeros are dropped, so 120000000 ns is written as 12. A zero
  // fraction still keeps one digit, as the next check shows.
  EXPECT_EQ(format_date("[subsecond]", midnight, 120000000), "12");
  EXPECT_EQ(format_date("[subsecond]", midnight, 0), "0");
  EXPECT_EQ(format_date("[year]", sys_days{year{999} / 1 / 1}), "0999");
  // Padding 999 with a blank to four places gives one leading space, so together with the
  // separator there are two spaces in the expected text.
  EXPECT_EQ(format_date("[year padding:none] [year padding:space]", sys_days{year{999} / 1 / 1}),
            "999  999");
  // The minus sign is not counted in the four padded digits.
  EXPECT_EQ(format_date("[year]", sys_days{year{-1} / 1 / 1}), "-0001");
  EXPECT_EQ(format_date("[year repr:last_two]", sys_days{year{1905} / 1 / 1}), "05");
  // Half a second before the epoch.
  const sys_seconds before_epoch = sys_days{1969y / December / 31} + 23h + 59min + 59s;
  // The time is whole seconds plus a positive fraction: -1 s + 0.5 s is -0.5 s. In seconds the
  // result is rounded down to -1, not cut to 0.
  EXPECT_EQ(format_date("[unix_timestamp]", before_epoch, 500000000), "-1");
  // -1000 ms + 500 ms is -500; the fraction is added to the negative seconds, not appended to
  // their digits.
  EXPECT_EQ(format_date("[unix_timestamp precision:millisecond]", before_epoch, 500000000), "-500");
  EXPECT_EQ(format_date("[unix_timestamp precision:millisecond]", before_epoch - 1s, 500000000),
            "-1500");
  EXPECT_EQ(format_date("[unix_timestamp precision:millisecond]", before_epoch, 0), "-1000");
  EXPECT_EQ(format_date("[unix_timestamp]", sys_days{1970y / January / 1}), "0");
}

TEST(FormatDate, EscapesTakeBracketsAndBackslashesLiterally) {
  // The C++ literals double each backslash, so the first format really reads `\[[year]\]`. A
  // closing bracket with no opening one is plain text and needs no escape.
  const Case cases[] = {
      {"\\[[year]\\]", "[2024]"},
      {"\\\\[day]", "\\15"},
      {"a]b", "a]b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_date(c.format, kAfternoon, kNanos), c.expected) << c.format;
}

// One bad part makes the whole description unreadable: `[year]-[` comes back untouched, with its
// readable `[year]` not filled in.
TEST(FormatDate, AnUnreadableDescriptionIsItsOwnText) {
  // These rows mark the limits of the syntax: names are case-sensitive, a blank may not follow the
  // opening bracket, `digits` runs from 1 to 9, and a modifier is refused on a component that does
  // not take it, such as `sign` on `minute`. Formats without brackets that match no fixed layout
  // are simply plain text.
  const char* const formats[] = {
      "[foo]",
      "yyyyMMdd",
      "YYYY-MM-DD_HH-mm",
      "[year",
      "[year]-[",
      "[]",
      "[ year]",
      "a\\b",
      "trailing\\",
      "[year repr:full_year]",
      "[year repr]",
      "[day repr:long]",
      "[hour repr:13]",
      "[subsecond digits:0]",
      "[subsecond digits:10]",
      "[weekday one_indexed:yes]",
      "[minute sign:mandatory]",
      "[Year]",
  };
  for (const char* format : formats)
    EXPECT_EQ(format_date(format, kAfternoon, kNanos), format);
}

TEST(FormatDate, ADescriptionThatCannotBeWrittenForThisTimeIsEmpty) {
  // Years from -9999 to 9999 can be written; this is the first moment past the upper end.
  const sys_seconds far = sys_days{year{10000} / 1 / 1};
  EXPECT_EQ(format_date("[year]", far), "");
  EXPECT_EQ(format_date("YYYYMMDD", far), "");
  // The range check covers any component, even one that does not print the year, and the literal
  // `h` is dropped with it.
  EXPECT_EQ(format_date("[hour]h", sys_days{year{-10000} / 1 / 1}), "");
  // Unreadable stays unreadable, and plain text needs no date at all.
  EXPECT_EQ(format_date("[foo]", far), "[foo]");
  EXPECT_EQ(format_date("plain", far), "plain");
  EXPECT_EQ(format_date("[year]", sys_days{year{9999} / 12 / 31}), "9999");
}

TEST(FormatDate, TheFarthestTimesOfTheClockAreBeyondTheCalendar) {
  // A file time can hold any 64-bit count of seconds; the calendar's
  // arithmetic once overflowed on the farthest ones.
  for (sys_seconds when : {sys_seconds::min(), sys_seconds::min() + 1s, sys_seconds::max()}) {
    EXPECT_EQ(format_date("[hour]h", when), "");
    // The timestamp needs no calendar to print, yet it follows the same range rule as the other
    // components.
    EXPECT_EQ(format_date("[unix_timestamp]", when), "");
    EXPECT_EQ(format_date("plain", when), "plain");
  }
  // One second on either side of the limits pins them exactly: the last second of 9999 and the
  // first of -9999 are written, the second before that is not.
  EXPECT_EQ(format_date("[year]", sys_days{year{10000} / 1 / 1} - 1s), "9999");
  EXPECT_EQ(format_date("[year]", sys_days{year{-9999} / 1 / 1}), "-9999");
  EXPECT_EQ(format_date("[year]", sys_days{year{-9999} / 1 / 1} - 1s), "");
}

}  // namespace
}  // namespace parvex_lib::rules
