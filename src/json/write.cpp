// Writing JSON text: compact replies and the indented layout of data files.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/detail.hpp"
#include "json/json.hpp"

namespace parvex_lib::json {

// Works from the shortest scientific form that reads back to the same double, then lays its digits
// out again as a plain decimal or with an exponent. NaN and the infinities have no JSON form, so
// they become null.
std::string format_double(double d) {
  if (!std::isfinite(d))
    return "null";
  if (d == 0)
    return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision argument to_chars gives the shortest round-trip digits, which fit easily
  // in 64 bytes.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  // "d.ddde±xx": the significant digits and the decimal exponent of the first.
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.')
      digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading '+', so leaving it in would make the exponent stay 0.
  if (exp_text.front() == '+')
    exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  // For 1234.5 the digits are "12345" and the exponent is 3, so kk = 4 and k = -1: the point falls
  // after four digits.
  const int kk = exponent + 1;  // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - length;    // exponent of the last digit
  // Whole numbers below 1e16 are padded with zeros: 1e15 has kk = 16 and is written out in full,
  // while 1e16 has kk = 17 and becomes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
           digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00015 has kk = -3, giving three zeros and then "15"; 1.5e-6 has kk = -5 and takes the
    // exponent form.
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test below
    // 0x20; as unsigned they are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (std::string_view escape = detail::short_escape(c); !escape.empty()) {
      out += escape;
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void Writer::newline_indent() {
  m_out += '\n';
  // Depth is the number of open containers, so callers must push or pop m_counts with this in
  // mind.
  m_out.append(2 * m_counts.size(), ' ');
}

// Separates this value from the one before it, when it is an array element.
void Writer::before_value() {
  // key() has already counted the member and written its separator, so the value only clears the
  // flag.
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_counts.empty())
    return;
  // The old count is tested, so the first element gets no comma.
  if (m_counts.back()++ > 0)
    m_out += ',';
  if (m_layout == Layout::Indented)
    newline_indent();
}

void Writer::begin_object() {
  before_value();
  m_out += '{';
  m_counts.push_back(0);
}

void Writer::begin_array() {
  before_value();
  m_out += '[';
  m_counts.push_back(0);
}

void Writer::close(char bracket) {
  // Needs an open container. The count is popped before the line break so that the bracket lines
  // up with the parent's level; an empty container stays on one line.
  std::size_t count = m_counts.back();
  m_counts.pop_back();
  if (m_layout == Layout::Indented && count > 0)
    newline_indent();
  m_out += bracket;
}

void Writer::end_object() {
  close('}');
}
void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view k) {
  // Must be called inside an open object, since it counts the member in the innermost container.
  if (m_counts.back()++ > 0)
    m_out += ',';
  if (m_layout == Layout::Indented)
    newline_indent();
  append_quoted(m_out, k);
  m_out += m_layout == Layout::Indented ? ": " : ":";
  m_after_key = true;
}

void Writer::null() {
  before_value();
  m_out += "null";
}

void Writer::boolean(bool b) {
  before_value();
  m_out += b ? "true" : "false";
}

void Writer::number(std::uint64_t n) {
  before_value();
  fmt::format_to(std::back_inserter(m_out), "{}", n);
}

void Writer::number(std::int64_t n) {
  before_value();
  fmt::format_to(std::back_inserter(m_out), "{}", n);
}

void Writer::number(double d) {
  before_value();
  m_out += format_double(d);
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(m_out, s);
}

// The text is copied as it stands, so in the indented layout its own line breaks and spacing are
// kept.
void Writer::raw_value(std::string_view json_text) {
  before_value();
  m_out += json_text;
}

namespace {

enum class KeyOrder { AsStored, Sorted };

// The members to write: as stored, or sorted by key with only the last of
// members that share a key kept (as a map keyed by name would hold them).
std::vector<const Member*> members_in_order(const Object& object, KeyOrder order) {
  std::vector<const Member*> members;
  members.reserve(object.size());
  for (const Member& m : object)
    members.push_back(&m);
  if (order == KeyOrder::AsStored)
    return members;
  // Stability keeps equal keys in stored order, so the last of each run is the last one stored:
  // b:1, a:2, b:3 gives a:2, b:3.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member* a, const Member* b) { return a->key < b->key; });
  std::vector<const Member*> unique;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1]->key == members[i]->key)
      continue;
    unique.push_back(members[i]);
  }
  return unique;
}

// Recurses once per nesting level and passes `order` down, so sorting reaches objects inside
// arrays and other objects too.
void write_value(Writer& w, const Value& v, KeyOrder order) {
  switch (v.kind()) {
    case Kind::Null:
      w.null();
      break;
    case Kind::Bool:
      w.boolean(v.as_bool());
      break;
    case Kind::UInt:
      w.number(v.as_uint());
      break;
    case Kind::Int:
      w.number(v.as_int());
      break;
    case Kind::Double:
      w.number(v.as_double());
      break;
    case Kind::String:
      w.string(v.as_string());
      break;
    case Kind::List:
      w.begin_array();
      for (const Value& item : v.as_array())
        write_value(w, item, order);
      w.end_array();
      break;
    case Kind::Map:
      w.begin_object();
      for (const Member* m : members_in_order(v.as_object(), order)) {
        w.key(m->key);
        write_value(w, m->value, order);
      }
      w.end_object();
      break;
  }
}

}  // namespace

void Writer::value(const Value& v) {
  write_value(*this, v, KeyOrder::AsStored);
}

void Writer::value_sorted(const Value& v) {
  write_value(*this, v, KeyOrder::Sorted);
}

std::string to_compact(const Value& v) {
  Writer w(Layout::Compact);
  w.value(v);
  return w.take();
}

std::string to_indented(const Value& v) {
  Writer w(Layout::Indented);
  w.value(v);
  return w.take();
}

}  // namespace parvex_lib::json
