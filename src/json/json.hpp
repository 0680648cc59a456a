#pragma once

// The project's JSON layer.
//
// parse() turns text into a Value tree that keeps what the readers of our
// records must see: members in document order, members given twice, and the
// kind of every number (unsigned, negative integer or floating point). Every
// value remembers where it stood in the text, so that a decoding error can
// name a line and column.
//
// Records are decoded through decode_record() with a table of fields; the
// reader's messages ("missing field `x`", "invalid type: ...") are built in
// one place so that every record reports its problems in the same words.
// A record whose "type" member says which kind it is (a rule, an image or
// file operation) is decoded through decode_tagged() with a table of kinds.
//
//   auto doc = json::parse(text);            // Parsed<Value>
//   if (!doc) return doc.error().display(text);
//   json::Writer w(json::Layout::Indented);  // or Compact
//   w.value(*doc);
//
// Writers produce compact text, or the two-space indented layout of our data
// files; object members come out in the order they are written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/base.hpp"

namespace parvex_lib::json {

class Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind { Null, Bool, UInt, Int, Double, String, List, Map };

// Where a value stood in its source text: the byte offset of its first
// character and the offset just past its last. Both are 0 for values that
// were built in code.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

class Value {
 public:
  // The constructors are defined below Member: a Value holds Members, and
  // a constructor needs the whole type.
  Value() = default;  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(std::uint64_t n);
  Value(std::uint32_t n);
  // Negative numbers are stored as Int, others as UInt, as the reader does.
  Value(std::int64_t n);
  Value(int n);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  Kind kind() const { return static_cast<Kind>(m_data.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::List; }
  bool is_object() const { return kind() == Kind::Map; }
  bool is_number() const;

  // Accessors require the matching kind.
  bool as_bool() const { return std::get<bool>(m_data); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(m_data); }
  std::int64_t as_int() const { return std::get<std::int64_t>(m_data); }
  double as_double() const { return std::get<double>(m_data); }
  const std::string& as_string() const { return std::get<std::string>(m_data); }
  const Array& as_array() const { return std::get<Array>(m_data); }
  Array& as_array() { return std::get<Array>(m_data); }
  const Object& as_object() const { return std::get<Object>(m_data); }
  Object& as_object() { return std::get<Object>(m_data); }

  // The first member named `key` of an object; nullptr when absent or when
  // this is not an object.
  const Value* find(std::string_view key) const;

  // Equality of content; spans are not compared.
  friend bool operator==(const Value& a, const Value& b);

  Span span;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      m_data;
};

struct Member {
  std::string key;
  Value value;
  // Offset just past the closing quote of the key; 0 when built in code.
  std::size_t key_end = 0;

  friend bool operator==(const Member& a, const Member& b) {
    return a.key == b.key && a.value == b.value;
  }
};

inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : m_data(b) {}
inline Value::Value(std::uint64_t n) : m_data(n) {}
inline Value::Value(std::uint32_t n) : m_data(std::uint64_t{n}) {}
inline Value::Value(int n) : Value(std::int64_t{n}) {}
inline Value::Value(double d) : m_data(d) {}
inline Value::Value(std::string s) : m_data(std::move(s)) {}
inline Value::Value(std::string_view s) : m_data(std::string(s)) {}
inline Value::Value(const char* s) : m_data(std::string(s)) {}
inline Value::Value(Array a) : m_data(std::move(a)) {}
inline Value::Value(Object o) : m_data(std::move(o)) {}

// A reader's complaint. `offset` is the byte offset the complaint refers to
// (how many bytes of the text had been read); absent when the value was not
// read from a text, or the place is not known.
struct Error {
  std::string message;
  std::optional<std::size_t> offset;

  // The message, followed by " at line {} column {}" when the place is known.
  std::string display(std::string_view text) const;
  // The message alone, for values that did not come from a text.
  const std::string& bare() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// Line and column (both from 1) of the byte at `offset` in `text`, counting
// bytes; column 0 means the offset is at the start of a line.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset);

// Parses one JSON value: optional white space, the value, optional white
// space, end of text. Nesting deeper than 128 levels is refused.
Result<Value> parse(std::string_view text);

// ---- Typed decoding ------------------------------------------------------

// How the reader names a value it did not expect: `string "x"`,
// `integer `5``, `floating point `1.5``, `boolean `true``, `null`,
// `sequence`, `map`.
std::string describe_unexpected(const Value& v);

Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);
Error missing_field(std::string_view field, const Value& object);
Error duplicate_field(std::string_view field, const Member& member);
// "unknown variant `x`, expected one of `a`, `b`" (or "expected `a`" for one).
Error unknown_variant(std::string_view got, std::span<const std::string_view> variants,
                      std::optional<std::size_t> offset);

// The place an error about `v` refers to: the end of a scalar, the start of
// an array or object (which the reader has not yet entered).
std::optional<std::size_t> error_offset(const Value& v);

Result<bool> decode_bool(const Value& v);
Result<std::string> decode_string(const Value& v);
Result<std::uint32_t> decode_u32(const Value& v);
Result<std::uint64_t> decode_u64(const Value& v);
Result<double> decode_f64(const Value& v);
// null → nullopt, anything else decoded by `inner`.
template <class T, class F>
Result<std::optional<T>> decode_optional(const Value& v, F inner) {
  if (v.is_null())
    return std::optional<T>{};
  return std::optional<T>{TRY(inner(v))};
}

// Each element decoded by `element`; the first failure wins.
template <class T, class F>
Result<std::vector<T>> decode_array(const Value& v, F element) {
  if (!v.is_array())
    return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const Value& item : v.as_array())
    out.push_back(TRY(element(item)));
  return out;
}

enum class Presence { Required, Optional };

// One field of a record: its name, whether it may be absent, and how its
// value is stored into the record.
template <class T>
struct Field {
  std::string_view name;
  Presence presence;
  std::function<std::optional<Error>(const Value&, T&)> store;
};

// Makes a Field whose value is decoded by `decode` into `record.*member`.
template <class T, class M, class F>
Field<T> field(std::string_view name, M T::*member, F decode,
               Presence presence = Presence::Required) {
  return Field<T>{name, presence, [member, decode](const Value& v, T& out) -> std::optional<Error> {
                    auto r = decode(v);
                    if (!r)
                      return r.error();
                    out.*member = std::move(*r);
                    return std::nullopt;
                  }};
}

// Decodes an object into `record` (which holds the defaults of optional
// fields). Members are visited in document order: a member named twice is a
// duplicate-field error, a value that does not decode fails at once, members
// not in the table are skipped. Then every required field that was absent is
// a missing-field error, in table order. `expected` names the record in an
// invalid-type error ("struct AppConfig").
template <class T>
Result<T> decode_record(const Value& v, std::string_view expected, std::span<const Field<T>> fields,
                        T record = T{}) {
  if (!v.is_object())
    return std::unexpected(invalid_type(v, expected));
  std::vector<bool> seen(fields.size(), false);
  for (const Member& m : v.as_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != m.key)
        continue;
      if (seen[i])
        return std::unexpected(duplicate_field(m.key, m));
      seen[i] = true;
      if (auto err = fields[i].store(m.value, record))
        return std::unexpected(std::move(*err));
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required)
      return std::unexpected(missing_field(fields[i].name, v));
  }
  return record;
}

// One kind of an internally tagged record: the text of its "type" member and
// the decoder of the whole object (to which "type" is an unknown member).
template <class T>
struct Tagged {
  std::string_view tag;
  Result<T> (*decode)(const Value&);
};

// Decodes an internally tagged record: an object with exactly one "type"
// member, a string that names one of `kinds`, whose decoder then reads the
// object. Fails with an invalid type naming `expected` ("internally tagged
// enum Rule") for a non-object, a duplicate field for a second "type", a
// missing field for none, an invalid "variant identifier" for a tag that is
// not a string, and an unknown variant listing the tags in table order.
template <class T>
Result<T> decode_tagged(const Value& v, std::string_view expected,
                        std::span<const Tagged<T>> kinds) {
  if (!v.is_object())
    return std::unexpected(invalid_type(v, expected));
  const Value* tag = nullptr;
  for (const Member& m : v.as_object()) {
    if (m.key != "type")
      continue;
    if (tag != nullptr)
      return std::unexpected(duplicate_field("type", m));
    tag = &m.value;
  }
  if (tag == nullptr)
    return std::unexpected(missing_field("type", v));
  if (!tag->is_string())
    return std::unexpected(invalid_type(*tag, "variant identifier"));
  for (const Tagged<T>& kind : kinds) {
    if (kind.tag == tag->as_string())
      return kind.decode(v);
  }
  std::vector<std::string_view> tags;
  for (const Tagged<T>& kind : kinds)
    tags.push_back(kind.tag);
  return std::unexpected(unknown_variant(tag->as_string(), tags, error_offset(*tag)));
}

// ---- Writing -------------------------------------------------------------

enum class Layout { Compact, Indented };

// Builds JSON text. Objects and arrays are opened and closed explicitly so
// that records can write their members in their documented order:
//
//   Writer w(Layout::Compact);
//   w.begin_object();
//   w.key("id"); w.value("x");
//   w.end_object();
//   std::string text = w.take();
//
// The indented layout puts every member and element on its own line, two
// spaces per level, ": " after a key, "[]" and "{}" for empty containers,
// and no line break after the last closing bracket.
class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : m_layout(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void null();
  void boolean(bool b);
  void number(std::uint64_t n);
  void number(std::int64_t n);
  void number(double d);
  void string(std::string_view s);
  // Writes `v` by its type: text, bool, a number, a Value, or an optional
  // of one of these (null when absent).
  template <class T>
  void write(const T& v);
  // key(k), then write(v):
  //
  //   w.member("id", record.id);   w.member("size", std::optional<std::uint64_t>{});
  template <class T>
  void member(std::string_view k, const T& v) {
    key(k);
    write(v);
  }
  // Writes text that already is one JSON value (a reply built elsewhere).
  void raw_value(std::string_view json_text);
  // Writes a whole value, members in their stored order.
  void value(const Value& v);
  // Writes a whole value with every object's members sorted by key
  // (ascending, by bytes); used for values the program only stores.
  void value_sorted(const Value& v);

  const std::string& text() const { return m_out; }
  std::string take() { return std::move(m_out); }

 private:
  void before_value();
  void newline_indent();
  void close(char bracket);

  Layout m_layout;
  std::string m_out;
  // One entry per open container: how many items it holds so far.
  std::vector<std::size_t> m_counts;
  bool m_after_key = false;
};

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

template <class T>
void Writer::write(const T& v) {
  if constexpr (detail::is_optional<T>) {
    if (v)
      write(*v);
    else
      null();
  } else if constexpr (std::is_same_v<T, bool>) {
    boolean(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    number(static_cast<double>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    number(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    number(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    value(v);
  } else {
    static_assert(sizeof(T) == 0, "json::Writer::write: no JSON form for this type");
  }
}

// Shorthands for whole values.
std::string to_compact(const Value& v);
std::string to_indented(const Value& v);

// The text of a double as the reader's writer gives it: shortest form that
// reads back to the same number, with ".0" on whole numbers ("85.0", "1e21",
// "1.5e-7").
std::string format_double(double d);

// Appends `s` as a JSON string literal (quotes and escapes) to `out`.
void append_quoted(std::string& out, std::string_view s);

}  // namespace parvex_lib::json
