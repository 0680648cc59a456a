/*
 * Runs rows of directive text through Filter::parse and checks, for one level and one target per
 * row, whether the resulting filter admits the message. Every suite hands its rows to the same
 * parameterised test body, so a new rule is covered by adding a row rather than a test. Rows share
 * no state, because each parses its own filter. A plain test at the end pins the level names,
 * which the row printer also uses.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "diagnostics/diagnostics.hpp"

namespace parvex_lib::diagnostics {
namespace {

struct FilterCase {
  std::string_view directives;
  Level level;
  std::string_view target;
  bool enabled;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// FilterCase; without it a failing row would be shown as raw bytes. A row prints like "info" WARN
// from "other". The expected answer is left out because the failed comparison prints it anyway.
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << '"' << c.directives << "\" " << level_name(c.level) << " from \"" << c.target << '"';
}

class FilterTest : public testing::TestWithParam<FilterCase> {};

// Parsing has no failure path here: bad text still gives a usable filter, which is what lets one
// body serve valid and invalid rows alike.
TEST_P(FilterTest, AdmitsExactlyWhatTheDirectivesSay) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(Filter::parse(c.directives).enabled(c.level, c.target), c.enabled);
}

// Rows come in pairs where it matters: Error passes and a less severe level does not, which tells
// the Error default apart from both "off" and "everything on". For "a=b=info" the Error row also
// proves the directive was dropped: had it counted as a target directive, the default would be
// gone and Error from "a" would be refused. An empty target, as in "=debug", does not turn into a
// bare level.
INSTANTIATE_TEST_SUITE_P(
    DefaultIsError, FilterTest,
    testing::Values(FilterCase{"", Level::Error, "parvex_lib", true},
                    FilterCase{"", Level::Warn, "parvex_lib", false},
                    FilterCase{"   ", Level::Warn, "parvex_lib", false},
                    FilterCase{"", Level::Error, "anything::else", true},
                    // Nothing valid in the text: the same as no text.
                    FilterCase{"loud", Level::Error, "parvex_lib", true},
                    FilterCase{"loud", Level::Warn, "parvex_lib", false},
                    FilterCase{",,,", Level::Warn, "parvex_lib", false},
                    FilterCase{"=debug", Level::Error, "parvex_lib", true},
                    FilterCase{"=debug", Level::Debug, "parvex_lib", false},
                    FilterCase{"parvex_lib=verbose", Level::Error, "parvex_lib", true},
                    FilterCase{"parvex_lib=verbose", Level::Warn, "parvex_lib", false},
                    FilterCase{"a=b=info", Level::Info, "a", false},
                    FilterCase{"a=b=info", Level::Error, "a", true},
                    FilterCase{"parvex lib=info", Level::Info, "parvex lib", false},
                    FilterCase{"parvex_lib[span]=info", Level::Info, "parvex_lib", false}));

// A bare level is a threshold for targets without a directive of their own: "info" admits Info and
// the more severe Warn but refuses Debug. Level names ignore case, and "off" refuses even Error.
INSTANTIATE_TEST_SUITE_P(BareLevels, FilterTest,
                         testing::Values(FilterCase{"info", Level::Info, "parvex_lib", true},
                                         FilterCase{"info", Level::Warn, "other", true},
                                         FilterCase{"info", Level::Debug, "parvex_lib", false},
                                         FilterCase{"INFO", Level::Info, "parvex_lib", true},
                                         FilterCase{"Debug", Level::Debug, "x", true},
                                         FilterCase{"trace", Level::Trace, "x", true},
                                         FilterCase{"warn", Level::Warn, "x", true},
                                         FilterCase{"warn", Level::Info, "x", false},
                                         FilterCase{"off", Level::Error, "parvex_lib", false},
                                         FilterCase{"OFF", Level::Error, "x", false},
                                         // The later of two bare levels wins.
                                         FilterCase{"debug,error", Level::Debug, "x", false},
                                         FilterCase{"error,debug", Level::Debug, "x", true}));

// A directive covers its target and names that continue with "::", so a single colon does not make
// a child. One valid target directive also replaces the Error default: under "parvex_lib=debug",
// Error from "other" is refused, while under empty text it passes. Targets are case-sensitive
// although levels are not, and blanks around commas and equals signs are ignored.
INSTANTIATE_TEST_SUITE_P(
    Targets, FilterTest,
    testing::Values(FilterCase{"parvex_lib=debug", Level::Debug, "parvex_lib", true},
                    FilterCase{"parvex_lib=debug", Level::Trace, "parvex_lib", false},
                    FilterCase{"parvex_lib=debug", Level::Debug, "parvex_lib::diagnostics", true},
                    FilterCase{"parvex_lib=debug", Level::Debug, "parvex_lib::a::b", true},
                    // A longer name is not a child; with no bare level it is off.
                    FilterCase{"parvex_lib=debug", Level::Error, "parvex_libx", false},
                    FilterCase{"parvex_lib=debug", Level::Error, "parvex_lib:x", false},
                    FilterCase{"parvex_lib=debug", Level::Error, "other", false},
                    FilterCase{"warn,parvex_lib=debug", Level::Warn, "parvex_libx", true},
                    FilterCase{"warn,parvex_lib=debug", Level::Info, "parvex_libx", false},
                    FilterCase{"warn,parvex_lib=debug", Level::Debug, "parvex_lib::rules", true},
                    FilterCase{"Parvex_lib=debug", Level::Debug, "parvex_lib", false},
                    FilterCase{"parvex_lib=DEBUG", Level::Debug, "parvex_lib", true},
                    FilterCase{" info , parvex_lib = debug ", Level::Debug, "parvex_lib", true},
                    FilterCase{" info , parvex_lib = debug ", Level::Info, "other", true},
                    FilterCase{"info,parvex_lib=off", Level::Error, "parvex_lib::rules", false},
                    FilterCase{"info,parvex_lib=off", Level::Info, "other", true},
                    FilterCase{"off,parvex_lib=warn", Level::Warn, "parvex_lib", true},
                    FilterCase{"off,parvex_lib=warn", Level::Error, "other", false},
                    // The later directive for the same target wins.
                    FilterCase{"a=trace,a=error", Level::Warn, "a", false}));

// Length decides, not position: swapping the two directives in the first two rows changes nothing.
// "parvex_lib::diagnostics::sink" matches both targets and takes "error" from the longer one, so
// Warn is refused. The trailing bare "info" does not override "parvex_lib=error", but it does
// apply to "rules", which is not under "parvex_lib" at all.
INSTANTIATE_TEST_SUITE_P(
    LongestTargetWins, FilterTest,
    testing::Values(FilterCase{"parvex_lib=trace,parvex_lib::diagnostics=error", Level::Warn,
                               "parvex_lib::diagnostics", false},
                    FilterCase{"parvex_lib::diagnostics=error,parvex_lib=trace", Level::Warn,
                               "parvex_lib::diagnostics", false},
                    FilterCase{"parvex_lib=trace,parvex_lib::diagnostics=error", Level::Warn,
                               "parvex_lib::diagnostics::sink", false},
                    FilterCase{"parvex_lib=trace,parvex_lib::diagnostics=error", Level::Trace,
                               "parvex_lib::rules", true},
                    FilterCase{"parvex_lib=error,parvex_lib::rules=trace,info", Level::Trace,
                               "parvex_lib::rules", true},
                    FilterCase{"parvex_lib=error,parvex_lib::rules=trace,info", Level::Info,
                               "parvex_lib", false},
                    FilterCase{"parvex_lib=error,parvex_lib::rules=trace,info", Level::Info,
                               "rules", true}));

// A bad directive is dropped alone and its neighbours still count. Of the first text just "debug"
// survives, so Debug passes and Trace does not. In the second text only the "parvex_lib::rules"
// directive is left, so "parvex_lib" itself has no level and even Error is refused. A missing
// level after "=" is invalid too, and the bare "warn" then applies.
INSTANTIATE_TEST_SUITE_P(
    InvalidDirectivesAreSkipped, FilterTest,
    testing::Values(
        FilterCase{"loud,=debug,parvex_lib=verbose,a b=info,debug", Level::Debug, "x", true},
        FilterCase{"loud,=debug,parvex_lib=verbose,a b=info,debug", Level::Trace, "x", false},
        FilterCase{"loud,=debug,parvex_lib=verbose,a b=info,debug", Level::Debug, "parvex_lib",
                   true},
        FilterCase{"parvex_lib=verbose,parvex_lib::rules=info", Level::Info, "parvex_lib::rules",
                   true},
        FilterCase{"parvex_lib=verbose,parvex_lib::rules=info", Level::Error, "parvex_lib", false},
        FilterCase{"warn,parvex_lib=", Level::Warn, "parvex_lib", true},
        FilterCase{"warn,parvex_lib=", Level::Info, "parvex_lib", false}));

// The names carry no padding. The log file's alignment to five characters is added elsewhere, and
// buffer entries store these same plain words.
TEST(LevelNameTest, NamesEveryLevelInCapitals) {
  EXPECT_EQ(level_name(Level::Error), "ERROR");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
  EXPECT_EQ(level_name(Level::Info), "INFO");
  EXPECT_EQ(level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(level_name(Level::Trace), "TRACE");
}

}  // namespace
}  // namespace parvex_lib::diagnostics
