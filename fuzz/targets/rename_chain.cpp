// The rename chain: rules read from JSON (rules::decode_rule_chain),
// compiled once (rules::CompiledChain, RE2 included) and applied to names
// (rules::apply_rule_chain, which the preview and the run call for each
// file). The input is the chain's JSON text, a NUL byte, then the display
// names, one per line. No file is opened: what the rules would read of a
// file is given, a full record for names at even positions and nothing for
// those at odd ones. A Date rule of the current time is read as one of the
// file's last change, so that each input gives the same names every time;
// the same name under the same chain comes out the same twice.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "json/json.hpp"
#include "rules/rules.hpp"

namespace json = parvex_lib::json;
namespace metadata = parvex_lib::metadata;
namespace rules = parvex_lib::rules;

// A chain is a few hundred bytes and a batch's names are short; 64 KiB
// and 64 names keep each input well under a second.
constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::uint32_t kMaxNames = 64;

namespace {

rules::FileInfo full_file_info() {
  rules::FileInfo info;
  info.facts.taken = metadata::DateTime{2021, 7, 14, 9, 5, 33};
  for (std::size_t i = 0; i < info.facts.values.size(); ++i)
    info.facts.values[i] = "Fact " + std::to_string(i) + " é";
  info.modified = metadata::DateTime{2023, 12, 31, 23, 59, 59};
  info.created = metadata::DateTime{1999, 1, 1, 0, 0, 0};
  return info;
}

// The chain with every Date rule of the current time made one of the
// file's last change.
rules::RuleChain without_clock(rules::RuleChain chain) {
  for (rules::Rule& rule : chain) {
    if (auto* date = std::get_if<rules::Date>(&rule);
        date && date->source == rules::DateSource::Now)
      date->source = rules::DateSource::Modified;
  }
  return chain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  auto value = json::parse(input.substr(0, nul));
  if (!value)
    return 0;
  auto decoded = rules::decode_rule_chain(*value);
  if (!decoded) {
    (void)decoded.error().bare();
    return 0;
  }
  const rules::CompiledChain chain(without_clock(std::move(*decoded)));
  static const rules::FileInfo kFull = full_file_info();
  static const rules::FileInfo kNothing;
  std::string_view names = nul == std::string_view::npos ? "IMG_0001.JPG" : input.substr(nul + 1);
  for (std::uint32_t position = 0; position < kMaxNames && !names.empty(); ++position) {
    const std::size_t end = names.find('\n');
    const std::string_view name = names.substr(0, end);
    names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    const rules::FileInfo* file = position % 2 == 0 ? &kFull : &kNothing;
    rules::Notes notes;
    auto renamed = rules::apply_rule_chain(name, chain, position, file, &notes);
    rules::Notes notes_again;
    if (rules::apply_rule_chain(name, chain, position, file, &notes_again) != renamed ||
        notes_again != notes)
      std::abort();
  }
  return 0;
}
