// Parsing JSON text into a Value tree with RapidJSON's SAX reader.
//
// RapidJSON checks the grammar and the UTF-8; this file builds the tree,
// records where each value stood, classifies numbers the way our readers
// expect (non-negative integers, negative integers, everything else
// floating point) and turns RapidJSON's error codes into the reader's
// messages.

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "json/json.hpp"

namespace parvex_lib::json {
namespace {

constexpr std::size_t kMaxDepth = 128;
constexpr const char* kDepthMessage = "recursion limit exceeded";
constexpr const char* kRangeMessage = "number out of range";
constexpr const char* kSurrogateMessage = "lone leading surrogate in hex escape";

// Whether decoded text holds a UTF-16 surrogate (U+D800 to U+DFFF, bytes
// ED A0..BF in UTF-8). The reader checks the input's own bytes, so one can
// only come from a \u escape: a low surrogate with no high one before it,
// which the reader lets through although it names no character.
bool holds_surrogate(std::string_view text);

// Whether the character at `at` is escaped: an odd number of backslashes
// stand before it.
bool escaped(std::string_view text, std::size_t at) {
  std::size_t backslashes = 0;
  while (at > backslashes && text[at - backslashes - 1] == '\\')
    ++backslashes;
  return backslashes % 2 == 1;
}

// Where the reader places a bad \u escape, as it does for a lone high
// surrogate: just past the backslash of the first low surrogate, with no
// high one before it, of the string that ends (its closing quote
// included) at `end` in the source `text`.
std::size_t lone_surrogate_offset(std::string_view text, std::size_t end) {
  std::size_t open = end - 1;
  do {
    open = text.rfind('"', open - 1);
  } while (open != std::string_view::npos && open > 0 && escaped(text, open));
  bool after_high = false;
  for (std::size_t i = open + 1; i + 6 <= end; ++i) {
    if (text[i] != '\\') {
      after_high = false;
      continue;
    }
    unsigned code = 0;
    if (text[i + 1] != 'u' ||
        std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16).ptr !=
            text.data() + i + 6) {
      after_high = false;
      ++i;
      continue;
    }
    if (code >= 0xDC00 && code <= 0xDFFF && !after_high)
      return i + 1;
    after_high = code >= 0xD800 && code <= 0xDBFF;
    i += 5;
  }
  return end;
}

bool holds_surrogate(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xED &&
        static_cast<unsigned char>(text[i + 1]) >= 0xA0)
      return true;
  }
  return false;
}

// A number's text, classified: "-0" and integers beyond the 64-bit ranges
// are floating point, as in the reader our data files were written for.
std::optional<Value> number_from_text(std::string_view text) {
  bool is_integer = text.find_first_of(".eE") == std::string_view::npos;
  if (is_integer) {
    bool negative = text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) {
      if (!negative)
        return Value(magnitude);
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (magnitude != 0 && magnitude < kMinMagnitude)
        return Value(-static_cast<std::int64_t>(magnitude));
      if (magnitude == kMinMagnitude)
        return Value(std::numeric_limits<std::int64_t>::min());
    }
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || !std::isfinite(d))
    return std::nullopt;
  return Value(d);
}

// Builds the tree from SAX events. Containers under construction are kept
// on a stack; a finished value is attached to its parent at once.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  explicit TreeBuilder(const rapidjson::MemoryStream& stream) : m_stream(stream) {}

  bool Null() { return scalar(Value()); }
  bool Bool(bool b) { return scalar(Value(b)); }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    auto number = number_from_text(std::string_view(s, len));
    if (!number) {
      m_failure = kRangeMessage;
      m_failure_offset = tell();
      return false;
    }
    return scalar(std::move(*number));
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    if (!whole_characters(std::string_view(s, len)))
      return false;
    return scalar(Value(std::string(s, len)));
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    if (!whole_characters(std::string_view(s, len)))
      return false;
    m_pending_key = std::string(s, len);
    m_pending_key_end = tell();
    return true;
  }
  bool StartObject() { return open(Value(Object{})); }
  bool StartArray() { return open(Value(Array{})); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  Value take_root() { return std::move(m_root); }
  const char* failure() const { return m_failure; }

  // Refuses a string that names no characters, placed at the escape.
  bool whole_characters(std::string_view text) {
    if (!holds_surrogate(text))
      return true;
    m_failure = kSurrogateMessage;
    m_failure_offset =
        lone_surrogate_offset(std::string_view(m_stream.begin_, m_stream.size_), tell());
    return false;
  }
  std::size_t failure_offset() const { return m_failure_offset; }

 private:
  std::size_t tell() const { return m_stream.Tell(); }

  bool scalar(Value v) {
    v.span = Span{tell(), tell()};
    attach(std::move(v));
    return true;
  }

  bool open(Value v) {
    if (m_stack.size() >= kMaxDepth) {
      m_failure = kDepthMessage;
      m_failure_offset = tell();
      return false;
    }
    // The reader calls us before it takes the opening bracket.
    v.span.begin = tell();
    m_stack.push_back(Frame{std::move(v), std::move(m_pending_key), m_pending_key_end});
    return true;
  }

  bool close() {
    Frame frame = std::move(m_stack.back());
    m_stack.pop_back();
    frame.value.span.end = tell() + 1;  // the closing bracket is not yet taken
    m_pending_key = std::move(frame.key);
    m_pending_key_end = frame.key_end;
    attach(std::move(frame.value));
    return true;
  }

  void attach(Value v) {
    if (m_stack.empty()) {
      m_root = std::move(v);
      return;
    }
    Value& parent = m_stack.back().value;
    if (parent.is_array()) {
      parent.as_array().push_back(std::move(v));
    } else {
      parent.as_object().push_back(
          Member{std::move(m_pending_key), std::move(v), m_pending_key_end});
    }
  }

  // A container being filled, and the key it will be stored under in its
  // own parent (when that parent is an object).
  struct Frame {
    Value value;
    std::string key;
    std::size_t key_end;
  };

  const rapidjson::MemoryStream& m_stream;
  std::vector<Frame> m_stack;
  Value m_root;
  std::string m_pending_key;
  std::size_t m_pending_key_end = 0;
  const char* m_failure = nullptr;
  std::size_t m_failure_offset = 0;
};

// The last byte before `offset` that is not white space, or '\0'.
char previous_token(std::string_view text, std::size_t offset) {
  while (offset > 0) {
    char c = text[--offset];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      return c;
  }
  return '\0';
}

// The reader's words for a syntax error that RapidJSON found at `at`.
std::string syntax_message(rapidjson::ParseErrorCode code, std::string_view text, std::size_t at) {
  using namespace rapidjson;
  bool at_end = at >= text.size();
  char here = at_end ? '\0' : text[at];
  bool after_comma = previous_token(text, at) == ',';
  switch (code) {
    case kParseErrorDocumentEmpty:
      return "EOF while parsing a value";
    case kParseErrorDocumentRootNotSingular:
      return "trailing characters";
    case kParseErrorValueInvalid:
      if (at_end)
        return "EOF while parsing a value";
      if (here == ']' && after_comma)
        return "trailing comma";
      // A broken literal such as "tru": the reader stopped inside a word.
      if (at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1])))
        return "expected ident";
      return "expected value";
    case kParseErrorObjectMissName:
      if (at_end)
        return "EOF while parsing an object";
      if (here == '}' && after_comma)
        return "trailing comma";
      return "key must be a string";
    case kParseErrorObjectMissColon:
      return at_end ? "EOF while parsing an object" : "expected `:`";
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
    case kParseErrorArrayMissCommaOrSquareBracket:
      return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
    case kParseErrorStringUnicodeEscapeInvalidHex:
    case kParseErrorStringEscapeInvalid:
      return "invalid escape";
    case kParseErrorStringUnicodeSurrogateInvalid:
      return kSurrogateMessage;
    case kParseErrorStringMissQuotationMark:
      if (at_end)
        return "EOF while parsing a string";
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case kParseErrorStringInvalidEncoding:
      if (here >= 0 && static_cast<unsigned char>(here) < 0x20)
        return "control character (\\u0000-\\u001F) found while parsing a string";
      return "invalid unicode code point";
    case kParseErrorNumberTooBig:
      return kRangeMessage;
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent:
      return at_end ? "EOF while parsing a value" : "invalid number";
    default:
      return "expected value";
  }
}

Result<Value> parse_without_nul(std::string_view text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  TreeBuilder builder(stream);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, builder);
  if (ok)
    return builder.take_root();
  std::size_t at = ok.Offset();
  if (builder.failure() != nullptr) {
    // Our own refusal: the place is where the offending token ended.
    return std::unexpected(Error{builder.failure(), builder.failure_offset()});
  }
  // The reader counts the offending byte as read; at the end of the text
  // there is no such byte.
  std::size_t place = at < text.size() ? at + 1 : text.size();
  if (ok.Code() == rapidjson::kParseErrorNumberTooBig) {
    // Complain where the number ends, as for a number we refuse ourselves.
    place = text.find_first_not_of("+-0123456789.eE", at);
    if (place == std::string_view::npos)
      place = text.size();
  }
  return std::unexpected(Error{syntax_message(ok.Code(), text, at), place});
}

}  // namespace

Result<Value> parse(std::string_view text) {
  // RapidJSON's streams treat a NUL byte as the end of the text. A NUL is
  // never valid JSON, so parse what stands before it and complain about it
  // unless an earlier problem was found.
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos)
    return parse_without_nul(text);
  auto before = parse_without_nul(text.substr(0, nul));
  if (!before && before.error().offset.value_or(0) < nul)
    return before;
  const char* message = before ? "trailing characters"
                               : "control character (\\u0000-\\u001F) found while parsing a string";
  return std::unexpected(Error{message, nul + 1});
}

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start};
}

std::string Error::display(std::string_view text) const {
  if (!offset)
    return message;
  auto [line, column] = line_column(text, *offset);
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace parvex_lib::json
