// Reading rules from their flat JSON objects, tagged by "type".

#include <array>

#include "rules/rules.hpp"

namespace parvex_lib::rules {
namespace {

// The width later goes to fmt in apply_number as a zero-padded minimum: 3 turns counter 7 into
// "007", while 0 adds no padding.
json::Result<std::uint32_t> decode_digits(const json::Value& v) {
  auto digits = json::decode_u32(v);
  // The range is tested only once decode_u32 has succeeded; otherwise its own error is passed on
  // unchanged.
  if (digits && *digits > kMaxNumberDigits)
    return std::unexpected(json::invalid_value(v, "a padding width from 0 to 255"));
  return digits;
}

// Lifts a decoded record into the Rule variant; TRY returns a failed decode to the caller as it
// is. Callers must name T, because it cannot be deduced from a plain array passed as a span.
template <class T>
json::Result<Rule> decode_kind(const json::Value& v, std::string_view expected,
                               std::span<const json::Field<T>> fields) {
  return Rule{TRY(json::decode_record<T>(v, expected, fields))};
}

// All four members are required, even ignore_case, which apply_rule_chain's literal replacement
// does not consult when use_regex is false.
json::Result<Rule> decode_replace(const json::Value& v) {
  static const json::Field<Replace> fields[] = {
      json::field("find", &Replace::find, json::decode_string),
      json::field("replace", &Replace::replace, json::decode_string),
      json::field("use_regex", &Replace::use_regex, json::decode_bool),
      json::field("ignore_case", &Replace::ignore_case, json::decode_bool),
  };
  return decode_kind<Replace>(v, "struct variant Rule::Replace", fields);
}

// `position` counts code points, not bytes; apply_insert converts it to a byte offset for each
// stem.
json::Result<Rule> decode_insert(const json::Value& v) {
  static const json::Field<Insert> fields[] = {
      json::field("text", &Insert::text, json::decode_string),
      json::field("position", &Insert::position, json::decode_u64),
  };
  return decode_kind<Insert>(v, "struct variant Rule::Insert", fields);
}

// `per_folder` may be absent, so a number rule written without it still decodes.
json::Result<Rule> decode_number(const json::Value& v) {
  static const json::Field<Number> fields[] = {
      json::field("start", &Number::start, json::decode_u32),
      json::field("step", &Number::step, json::decode_u32),
      json::field("digits", &Number::digits, decode_digits),
      json::field("prefix", &Number::prefix, json::decode_string),
      json::field("suffix", &Number::suffix, json::decode_string),
      json::field("per_folder", &Number::per_folder, json::decode_bool, json::Presence::Optional),
  };
  return decode_kind<Number>(v, "struct variant Rule::Number", fields);
}

// A string that must be one of `names`; the value is its index there.
json::Result<std::size_t> decode_name(const json::Value& v,
                                      std::span<const std::string_view> names) {
  std::string text = TRY(json::decode_string(v));
  // The comparison is exact, so "Taken" does not match "taken" and ends in the unknown-variant
  // error.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text)
      return i;
  }
  return std::unexpected(json::unknown_variant(text, names, json::error_offset(v)));
}

// The sources in the order of DateSource.
constexpr std::array<std::string_view, 4> kDateSources = {"now", "taken", "modified", "created"};

// The cast relies on kDateSources matching the enum position by position: "modified" gives index 2
// and so DateSource(2). Reordering only one of the two would silently select another source.
json::Result<DateSource> decode_date_source(const json::Value& v) {
  return static_cast<DateSource>(TRY(decode_name(v, kDateSources)));
}

// The accepted spellings come from metadata::field_name, so no second list has to be kept in step.
// The enumerators must run from 0 to kFieldCount - 1 without gaps.
json::Result<metadata::Field> decode_field(const json::Value& v) {
  std::array<std::string_view, metadata::kFieldCount> names;
  for (std::size_t i = 0; i < names.size(); ++i)
    names[i] = metadata::field_name(static_cast<metadata::Field>(i));
  return static_cast<metadata::Field>(TRY(decode_name(v, names)));
}

json::Result<Rule> decode_date(const json::Value& v) {
  static const json::Field<Date> fields[] = {
      json::field("format", &Date::format, json::decode_string),
      json::field("source", &Date::source, decode_date_source, json::Presence::Optional),
  };
  return decode_kind<Date>(v, "struct variant Rule::Date", fields);
}

// Any string is accepted as `mode`; apply_ext_case leaves the extension as it is for one it does
// not know.
json::Result<Rule> decode_ext_case(const json::Value& v) {
  static const json::Field<ExtCase> fields[] = {
      json::field("mode", &ExtCase::mode, json::decode_string),
  };
  return decode_kind<ExtCase>(v, "struct variant Rule::ExtCase", fields);
}

// The pattern is not compiled here. A malformed one decodes, and its error appears when the chain
// is applied, as does a group number above the pattern's group count. Group 0 is the whole match.
json::Result<Rule> decode_regex(const json::Value& v) {
  static const json::Field<Regex> fields[] = {
      json::field("pattern", &Regex::pattern, json::decode_string),
      json::field("capture_group", &Regex::capture_group, json::decode_u64),
  };
  return decode_kind<Regex>(v, "struct variant Rule::Regex", fields);
}

json::Result<Rule> decode_metadata(const json::Value& v) {
  static const json::Field<Metadata> fields[] = {
      json::field("field", &Metadata::field, decode_field),
      json::field("position", &Metadata::position, json::decode_u64),
  };
  return decode_kind<Metadata>(v, "struct variant Rule::Metadata", fields);
}

// The seven kinds in their declared order, which is the order an unknown
// tag's error lists them in.
constexpr std::array<json::Tagged<Rule>, 7> kKinds = {{
    {"replace", decode_replace},
    {"insert", decode_insert},
    {"number", decode_number},
    {"date", decode_date},
    {"ext_case", decode_ext_case},
    {"regex", decode_regex},
    {"metadata", decode_metadata},
}};

}  // namespace

json::Result<Rule> decode_rule(const json::Value& v) {
  return json::decode_tagged<Rule>(v, "internally tagged enum Rule", kKinds);
}

// Array order is kept, and it is the order in which the stem rules run. Recipes hold their rules
// as unchecked JSON, so a recipe that loads can still fail here.
json::Result<RuleChain> decode_rule_chain(const json::Value& v) {
  return json::decode_array<Rule>(v, decode_rule);
}

}  // namespace parvex_lib::rules
