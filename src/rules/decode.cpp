// Reading rules from their flat JSON objects, tagged by "type".

#include <array>

#include "rules/rules.hpp"

namespace parvex_lib::rules {
namespace {

// The tags of the six kinds, in their declared order.
constexpr std::array<std::string_view, 6> kTags = {"replace", "insert",   "number",
                                                   "date",    "ext_case", "regex"};

json::Result<std::uint32_t> decode_digits(const json::Value& v) {
  auto digits = json::decode_u32(v);
  if (digits && *digits > kMaxNumberDigits)
    return std::unexpected(json::invalid_value(v, "a padding width from 0 to 65535"));
  return digits;
}

template <class T>
json::Result<Rule> decode_kind(const json::Value& v, std::string_view expected,
                               std::span<const json::Field<T>> fields) {
  auto kind = json::decode_record<T>(v, expected, fields);
  if (!kind)
    return std::unexpected(kind.error());
  return Rule{std::move(*kind)};
}

json::Result<Rule> decode_replace(const json::Value& v) {
  static const json::Field<Replace> fields[] = {
      json::field("find", &Replace::find, json::decode_string),
      json::field("replace", &Replace::replace, json::decode_string),
      json::field("use_regex", &Replace::use_regex, json::decode_bool),
      json::field("ignore_case", &Replace::ignore_case, json::decode_bool),
  };
  return decode_kind<Replace>(v, "struct variant Rule::Replace", fields);
}

json::Result<Rule> decode_insert(const json::Value& v) {
  static const json::Field<Insert> fields[] = {
      json::field("text", &Insert::text, json::decode_string),
      json::field("position", &Insert::position, json::decode_u64),
  };
  return decode_kind<Insert>(v, "struct variant Rule::Insert", fields);
}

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

json::Result<Rule> decode_date(const json::Value& v) {
  static const json::Field<Date> fields[] = {
      json::field("format", &Date::format, json::decode_string),
  };
  return decode_kind<Date>(v, "struct variant Rule::Date", fields);
}

json::Result<Rule> decode_ext_case(const json::Value& v) {
  static const json::Field<ExtCase> fields[] = {
      json::field("mode", &ExtCase::mode, json::decode_string),
  };
  return decode_kind<ExtCase>(v, "struct variant Rule::ExtCase", fields);
}

json::Result<Rule> decode_regex(const json::Value& v) {
  static const json::Field<Regex> fields[] = {
      json::field("pattern", &Regex::pattern, json::decode_string),
      json::field("capture_group", &Regex::capture_group, json::decode_u64),
  };
  return decode_kind<Regex>(v, "struct variant Rule::Regex", fields);
}

// The "type" member of a rule object: present once and a string.
json::Result<const json::Value*> find_tag(const json::Value& v) {
  const json::Value* tag = nullptr;
  for (const json::Member& m : v.as_object()) {
    if (m.key != "type")
      continue;
    if (tag != nullptr)
      return std::unexpected(json::duplicate_field("type", m));
    tag = &m.value;
  }
  if (tag == nullptr)
    return std::unexpected(json::missing_field("type", v));
  if (!tag->is_string())
    return std::unexpected(json::invalid_type(*tag, "variant identifier"));
  return tag;
}

}  // namespace

json::Result<Rule> decode_rule(const json::Value& v) {
  if (!v.is_object())
    return std::unexpected(json::invalid_type(v, "internally tagged enum Rule"));
  const json::Value* tag = TRY(find_tag(v));
  const std::string& name = tag->as_string();
  if (name == "replace")
    return decode_replace(v);
  if (name == "insert")
    return decode_insert(v);
  if (name == "number")
    return decode_number(v);
  if (name == "date")
    return decode_date(v);
  if (name == "ext_case")
    return decode_ext_case(v);
  if (name == "regex")
    return decode_regex(v);
  return std::unexpected(json::unknown_variant(name, kTags, json::error_offset(*tag)));
}

json::Result<RuleChain> decode_rule_chain(const json::Value& v) {
  return json::decode_array<Rule>(v, decode_rule);
}

}  // namespace parvex_lib::rules
