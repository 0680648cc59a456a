// Applying a rule chain to one display name.

#include <fmt/format.h>
#include <re2/re2.h>

#include <optional>

#include "rules/rules.hpp"
#include "rules/text.hpp"

namespace parvex_lib::rules {

namespace detail {

// A regular expression compiled for one command, or the engine's reason
// why it does not compile.
struct CompiledPattern {
  std::unique_ptr<RE2> regex;
  std::string error;
};

}  // namespace detail

namespace {

using detail::CompiledPattern;
using Applied = std::expected<void, std::string>;

std::unique_ptr<CompiledPattern> compile(const std::string& pattern, bool ignore_case) {
  RE2::Options options;
  // A bad pattern is reported to the user as the rule's error; the engine
  // must not also print it to standard error.
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  auto compiled = std::make_unique<CompiledPattern>();
  compiled->regex = std::make_unique<RE2>(pattern, options);
  if (!compiled->regex->ok()) {
    compiled->error = compiled->regex->error();
    compiled->regex.reset();
  }
  return compiled;
}

std::unique_ptr<CompiledPattern> compile_rule(const Rule& rule) {
  if (const auto* replace = std::get_if<Replace>(&rule); replace && replace->use_regex)
    return compile(replace->find, replace->ignore_case);
  if (const auto* regex = std::get_if<Regex>(&rule))
    return compile(regex->pattern, false);
  return nullptr;
}

re2::StringPiece piece(std::string_view text) {
  return {text.data(), text.size()};
}

// ---- The kinds ----------------------------------------------------------------

// An empty `find` matches at every code point boundary, so `with` lands
// around every character.
std::string replace_literal(std::string_view stem, std::string_view find, std::string_view with) {
  std::string out;
  if (find.empty()) {
    if (with.empty())
      return std::string(stem);
    out += with;
    for (std::size_t i = 0; i < stem.size();) {
      std::size_t next = detail::next_code_point(stem, i);
      out += stem.substr(i, next - i);
      out += with;
      i = next;
    }
    return out;
  }
  std::size_t from = 0;
  for (std::size_t at = stem.find(find); at != std::string_view::npos; at = stem.find(find, from)) {
    out += stem.substr(from, at - from);
    out += with;
    from = at + find.size();
  }
  out += stem.substr(from);
  return out;
}

// Every non-overlapping match, leftmost first, replaced by `with` taken
// literally. An empty match where the previous match ended is passed over,
// so "a*" finds "aaa" in "baaab" and not also the empty text after it.
std::string replace_matches(const RE2& regex, std::string_view stem, std::string_view with) {
  std::string out;
  std::size_t search_from = 0, copied = 0;
  std::optional<std::size_t> last_end;
  while (search_from <= stem.size()) {
    re2::StringPiece match;
    if (!regex.Match(piece(stem), search_from, stem.size(), RE2::UNANCHORED, &match, 1))
      break;
    std::size_t begin = static_cast<std::size_t>(match.data() - stem.data());
    std::size_t end = begin + match.size();
    if (begin == end && last_end == end) {
      if (search_from == stem.size())
        break;
      search_from = detail::next_code_point(stem, search_from);
      continue;
    }
    out += stem.substr(copied, begin - copied);
    out += with;
    copied = end;
    last_end = end;
    search_from = end;
  }
  out += stem.substr(copied);
  return out;
}

Applied apply_replace(std::string& stem, const Replace& rule, const CompiledPattern* pattern) {
  if (!rule.use_regex) {
    stem = replace_literal(stem, rule.find, rule.replace);
    return {};
  }
  if (!pattern->regex)
    return std::unexpected(pattern->error);
  stem = replace_matches(*pattern->regex, stem, rule.replace);
  return {};
}

void apply_insert(std::string& stem, const Insert& rule) {
  stem.insert(detail::code_point_offset(stem, rule.position), rule.text);
}

void apply_number(std::string& stem, const Number& rule, const CompiledChain& chain,
                  std::uint32_t position) {
  // Unsigned 32-bit arithmetic wraps around, as the counter must.
  std::uint32_t counter = chain.number_start() + chain.number_step() * position;
  stem += rule.prefix;
  stem += fmt::format("{:0{}}", counter, rule.digits);
  stem += rule.suffix;
}

void apply_date(std::string& stem, const Date& rule) {
  auto now = std::chrono::system_clock::now();
  auto second = std::chrono::floor<std::chrono::seconds>(now);
  auto nanosecond = std::chrono::duration_cast<std::chrono::nanoseconds>(now - second).count();
  stem = format_date(rule.format, second, static_cast<std::uint32_t>(nanosecond));
}

Applied apply_regex(std::string& stem, const Regex& rule, const CompiledPattern* pattern) {
  if (!pattern->regex)
    return std::unexpected(pattern->error);
  const RE2& regex = *pattern->regex;
  auto groups = static_cast<std::uint64_t>(regex.NumberOfCapturingGroups());
  if (rule.capture_group > groups) {
    bool matched = regex.Match(piece(stem), 0, stem.size(), RE2::UNANCHORED, nullptr, 0);
    return std::unexpected(matched ? "正则捕获组未匹配" : "正则未匹配");
  }
  std::vector<re2::StringPiece> found(rule.capture_group + 1);
  if (!regex.Match(piece(stem), 0, stem.size(), RE2::UNANCHORED, found.data(),
                   static_cast<int>(found.size())))
    return std::unexpected("正则未匹配");
  const re2::StringPiece& group = found.back();
  // A group that took no part in the match has no text at all, which is
  // not the same as an empty text.
  if (group.data() == nullptr)
    return std::unexpected("正则捕获组未匹配");
  stem = std::string(group.data(), group.size());
  return {};
}

std::string apply_ext_case(std::string_view extension, const ExtCase& rule) {
  if (rule.mode == "lower")
    return detail::map_case(extension, detail::CaseMode::Lower);
  if (rule.mode == "upper")
    return detail::map_case(extension, detail::CaseMode::Upper);
  if (rule.mode == "capitalize")
    return detail::map_case(extension, detail::CaseMode::Capitalize);
  return std::string(extension);
}

Applied apply_to_stem(std::string& stem, const CompiledChain& chain, std::size_t index,
                      std::uint32_t position) {
  const CompiledPattern* pattern = chain.pattern(index);
  const Overloaded apply{
      [&](const Replace& rule) { return apply_replace(stem, rule, pattern); },
      [&](const Insert& rule) -> Applied {
        apply_insert(stem, rule);
        return {};
      },
      [&](const Number& rule) -> Applied {
        apply_number(stem, rule, chain, position);
        return {};
      },
      [&](const Date& rule) -> Applied {
        apply_date(stem, rule);
        return {};
      },
      [&](const Regex& rule) { return apply_regex(stem, rule, pattern); },
      // ExtCase acts on the extension, after the stem rules.
      [](const ExtCase&) -> Applied { return {}; },
  };
  return std::visit(apply, chain.rules()[index]);
}

}  // namespace

// ---- CompiledChain ------------------------------------------------------------

CompiledChain::CompiledChain(RuleChain rules) : m_rules(std::move(rules)) {
  m_patterns.reserve(m_rules.size());
  bool number_seen = false;
  for (const Rule& rule : m_rules) {
    m_patterns.push_back(compile_rule(rule));
    if (const auto* number = std::get_if<Number>(&rule); number && !number_seen) {
      m_number_start = number->start;
      m_number_step = number->step;
      m_number_per_folder = number->per_folder;
      number_seen = true;
    }
  }
}

CompiledChain::~CompiledChain() = default;
CompiledChain::CompiledChain(CompiledChain&&) noexcept = default;
CompiledChain& CompiledChain::operator=(CompiledChain&&) noexcept = default;

const detail::CompiledPattern* CompiledChain::pattern(std::size_t index) const {
  return m_patterns[index].get();
}

// ---- apply_rule_chain ---------------------------------------------------------

std::expected<std::string, std::string> apply_rule_chain(std::string_view display_name,
                                                         const CompiledChain& chain,
                                                         std::uint32_t position) {
  // The extension follows the last dot, unless that dot opens the name.
  std::size_t dot = display_name.rfind('.');
  if (dot == 0)
    dot = std::string_view::npos;
  std::string stem(display_name.substr(0, dot));
  std::string extension(dot == std::string_view::npos ? "" : display_name.substr(dot + 1));

  for (std::size_t i = 0; i < chain.rules().size(); ++i)
    TRY_VOID(apply_to_stem(stem, chain, i, position));
  if (!extension.empty()) {
    for (const Rule& rule : chain.rules())
      if (const auto* ext_case = std::get_if<ExtCase>(&rule))
        extension = apply_ext_case(extension, *ext_case);
  }
  if (extension.empty())
    return stem;
  stem += '.';
  stem += extension;
  return stem;
}

}  // namespace parvex_lib::rules
