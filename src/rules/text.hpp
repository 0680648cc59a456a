#pragma once

// Text helpers shared by the files of the rename engine: code points of
// UTF-8 text and Unicode case mapping. Private to src/rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace parvex_lib::rules::detail {

// The number of code points of UTF-8 text (bytes that do not continue a
// sequence).
std::size_t code_point_count(std::string_view text);

// The byte offset at which code point `index` starts; text.size() when the
// text has no more than `index` code points.
std::size_t code_point_offset(std::string_view text, std::uint64_t index);

// The byte offset of the code point after the one starting at `offset`.
std::size_t next_code_point(std::string_view text, std::size_t offset);

enum class CaseMode { Lower, Upper, Capitalize };

// Full Unicode case mapping with the root locale (ß becomes SS). Capitalize
// maps the first code point to upper case and the rest to lower case.
std::string map_case(std::string_view text, CaseMode mode);

}  // namespace parvex_lib::rules::detail
