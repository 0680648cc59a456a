// Code points and case mapping. ICU does the mapping, so that one character
// may become several (ß → SS) and a final sigma lower-cases as ς.

#include "rules/text.hpp"
#include "base/base.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace parvex_lib::rules::detail {
namespace {

bool continues_sequence(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// For ASCII text the full mapping of the root locale is the ASCII one, so
// plain extensions such as "jpg" skip ICU.
std::string map_ascii_case(std::string_view text, CaseMode mode) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    bool upper = mode == CaseMode::Upper || (mode == CaseMode::Capitalize && i == 0);
    out[i] = upper ? ascii_upper(out[i]) : ascii_lower(out[i]);
  }
  return out;
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::size_t code_point_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !continues_sequence(c); }));
}

std::size_t code_point_offset(std::string_view text, std::uint64_t index) {
  std::size_t offset = 0;
  for (std::uint64_t seen = 0; seen < index && offset < text.size(); ++seen)
    offset = next_code_point(text, offset);
  return offset;
}

std::size_t next_code_point(std::string_view text, std::size_t offset) {
  ++offset;
  while (offset < text.size() && continues_sequence(text[offset]))
    ++offset;
  return offset;
}

std::string map_case(std::string_view text, CaseMode mode) {
  if (is_ascii(text))
    return map_ascii_case(text, mode);
  const icu::Locale& root = icu::Locale::getRoot();
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  switch (mode) {
    case CaseMode::Lower:
      return to_utf8(s.toLower(root));
    case CaseMode::Upper:
      return to_utf8(s.toUpper(root));
    case CaseMode::Capitalize:
      break;
  }
  int32_t first_length = U16_LENGTH(s.char32At(0));
  icu::UnicodeString first(s, 0, first_length);
  icu::UnicodeString rest(s, first_length);
  return to_utf8(first.toUpper(root)) + to_utf8(rest.toLower(root));
}

}  // namespace parvex_lib::rules::detail
