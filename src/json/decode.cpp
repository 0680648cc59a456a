// The Value type and typed decoding with the reader's error messages.

#include <fmt/format.h>

#include <limits>

#include "json/detail.hpp"
#include "json/json.hpp"

namespace parvex_lib::json {

// Non-negative numbers are stored as unsigned, so 5 is a UInt whether it came from a signed or an
// unsigned source, and only -1 and below become Int here. decode_unsigned depends on this: it
// rejects every Int without looking at its value.
Value::Value(std::int64_t n) {
  if (n < 0) {
    m_data = n;
  } else {
    m_data = static_cast<std::uint64_t>(n);
  }
}

bool Value::is_number() const {
  Kind k = kind();
  return k == Kind::UInt || k == Kind::Int || k == Kind::Double;
}

// A linear scan in member order: with duplicate keys the first one wins. Null means either "no
// such key" or "not an object". The pointer refers into this value, so it must not outlive it.
const Value* Value::find(std::string_view key) const {
  if (!is_object())
    return nullptr;
  for (const Member& m : as_object()) {
    if (m.key == key)
      return &m.value;
  }
  return nullptr;
}

// Only the data is compared at this level; the source span plays no part.
bool operator==(const Value& a, const Value& b) {
  return a.m_data == b.m_data;
}

namespace {

// A string as the reader quotes it in messages: in double quotes, with
// quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::string_view escape = detail::short_escape(c); !escape.empty())
      out += escape;
    else if (c == '\0')
      out += "\\0";
    else if (u < 0x20 || u == 0x7f)
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(u));
    else
      out += c;
  }
  return out + "\"";
}

}  // namespace

std::string describe_unexpected(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", v.as_bool());
    case Kind::UInt:
      return fmt::format("integer `{}`", v.as_uint());
    case Kind::Int:
      return fmt::format("integer `{}`", v.as_int());
    case Kind::Double:
      return fmt::format("floating point `{}`", format_double(v.as_double()));
    case Kind::String:
      return "string " + debug_quoted(v.as_string());
    case Kind::List:
      return "sequence";
    case Kind::Map:
      return "map";
  }
  return "value";
}

// An end of 0 marks a value without a source position. With a span of 4 to 9, a list or map
// reports 4 and a scalar 9.
std::optional<std::size_t> error_offset(const Value& v) {
  if (v.span.end == 0)
    return std::nullopt;
  if (v.is_array() || v.is_object())
    return v.span.begin;
  return v.span.end;
}

Error invalid_type(const Value& v, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected),
               error_offset(v)};
}

Error invalid_value(const Value& v, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected),
               error_offset(v)};
}

// Points at the object's end, unlike error_offset, which would give its beginning.
Error missing_field(std::string_view field, const Value& object) {
  std::optional<std::size_t> at;
  if (object.span.end != 0)
    at = object.span.end;
  return Error{fmt::format("missing field `{}`", field), at};
}

Error duplicate_field(std::string_view field, const Member& member) {
  std::optional<std::size_t> at;
  if (member.key_end != 0)
    at = member.key_end;
  return Error{fmt::format("duplicate field `{}`", field), at};
}

// For `x` against a and b the text is "unknown variant `x`, expected one of `a`, `b`". `got` is
// inserted as it is, without escaping.
Error unknown_variant(std::string_view got, std::span<const std::string_view> variants,
                      std::optional<std::size_t> offset) {
  std::string expected;
  if (variants.empty()) {
    expected = "there are no variants";
  } else if (variants.size() == 1) {
    expected = fmt::format("expected `{}`", variants[0]);
  } else {
    expected = "expected one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0)
        expected += ", ";
      expected += fmt::format("`{}`", variants[i]);
    }
  }
  return Error{fmt::format("unknown variant `{}`, {}", got, expected), offset};
}

Result<bool> decode_bool(const Value& v) {
  if (!v.is_bool())
    return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::string> decode_string(const Value& v) {
  if (!v.is_string())
    return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

namespace {

// The kind decides the error. For u32, 4294967296 and -1 are invalid values, being integers out of
// range, but 1.0 is an invalid type although it is whole. For u64 the range test never fires.
template <class T>
Result<T> decode_unsigned(const Value& v, std::string_view name) {
  if (v.kind() == Kind::UInt) {
    if (v.as_uint() > std::numeric_limits<T>::max())
      return std::unexpected(invalid_value(v, name));
    return static_cast<T>(v.as_uint());
  }
  if (v.kind() == Kind::Int)
    return std::unexpected(invalid_value(v, name));
  return std::unexpected(invalid_type(v, name));
}

}  // namespace

Result<std::uint32_t> decode_u32(const Value& v) {
  return decode_unsigned<std::uint32_t>(v, "u32");
}

Result<std::uint64_t> decode_u64(const Value& v) {
  return decode_unsigned<std::uint64_t>(v, "u64");
}

// Accepts every number kind. Integers beyond 2^53 may lose precision: 9007199254740993 becomes
// 9007199254740992.
Result<double> decode_f64(const Value& v) {
  switch (v.kind()) {
    case Kind::UInt:
      return static_cast<double>(v.as_uint());
    case Kind::Int:
      return static_cast<double>(v.as_int());
    case Kind::Double:
      return v.as_double();
    default:
      return std::unexpected(invalid_type(v, "f64"));
  }
}

}  // namespace parvex_lib::json
