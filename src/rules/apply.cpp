// Applying a rule chain to one display name.

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "platform/platform.hpp"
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

void apply_current_date(std::string& stem, const Date& rule) {
  auto now = std::chrono::system_clock::now();
  auto second = std::chrono::floor<std::chrono::seconds>(now);
  auto nanosecond = std::chrono::duration_cast<std::chrono::nanoseconds>(now - second).count();
  stem = format_date(rule.format, second, static_cast<std::uint32_t>(nanosecond));
}

// The wall-clock date a Date rule of a file's own dates writes, with the
// fallbacks its source has; nothing when even the last change is unknown.
std::optional<metadata::DateTime> file_date(DateSource source, const FileInfo* file, Notes& notes) {
  if (file == nullptr)
    return std::nullopt;
  if (source == DateSource::Taken && file->facts.taken)
    return file->facts.taken;
  if (source == DateSource::Created && file->created)
    return file->created;
  if (source == DateSource::Taken)
    notes.no_date_taken = true;
  return file->modified;
}

Applied apply_date(std::string& stem, const Date& rule, const FileInfo* file, Notes& notes) {
  if (rule.source == DateSource::Now) {
    apply_current_date(stem, rule);
    return {};
  }
  auto date = file_date(rule.source, file, notes);
  if (!date)
    return std::unexpected(std::string(kNoFileDate));
  stem = format_date(rule.format, metadata::as_sys_seconds(*date));
  return {};
}

void apply_metadata(std::string& stem, const Metadata& rule, const FileInfo* file, Notes& notes) {
  const std::optional<std::string>* value = file ? &file->facts.value(rule.field) : nullptr;
  if (value == nullptr || !*value) {
    notes.no_metadata = true;
    return;
  }
  stem.insert(detail::code_point_offset(stem, rule.position), **value);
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

// What one file brings to the rules that read it, and the marks they leave.
struct FileContext {
  const FileInfo* info;
  Notes& notes;
};

Applied apply_to_stem(std::string& stem, const CompiledChain& chain, std::size_t index,
                      std::uint32_t position, FileContext file) {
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
      [&](const Date& rule) { return apply_date(stem, rule, file.info, file.notes); },
      [&](const Regex& rule) { return apply_regex(stem, rule, pattern); },
      [&](const Metadata& rule) -> Applied {
        apply_metadata(stem, rule, file.info, file.notes);
        return {};
      },
      // ExtCase acts on the extension, after the stem rules.
      [](const ExtCase&) -> Applied { return {}; },
  };
  return std::visit(apply, chain.rules()[index]);
}

std::optional<metadata::DateTime> local_wall_clock(std::chrono::system_clock::time_point when) {
  auto wall = platform::utc_to_local(when);
  if (!wall)
    return std::nullopt;
  return metadata::DateTime{wall->year, wall->month,  wall->day,
                            wall->hour, wall->minute, wall->second};
}

// The file's own dates, on the local clock; its creation only when asked
// for, since that costs a second look at the file.
void read_times(std::string_view path, bool created, FileInfo& info) {
  auto file = platform::path_from_utf8(path);
  if (created) {
    if (auto attributes = platform::read_attributes(file)) {
      info.modified = local_wall_clock(attributes->modified);
      if (attributes->created)
        info.created = local_wall_clock(*attributes->created);
    }
    return;
  }
  if (auto stat = platform::stat_following_links(file))
    info.modified = local_wall_clock(stat->modified);
}

bool has_date_of(const RuleChain& rules, DateSource source) {
  return std::ranges::any_of(rules, [source](const Rule& rule) {
    const auto* date = std::get_if<Date>(&rule);
    return date != nullptr && date->source == source;
  });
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
    const auto* date = std::get_if<Date>(&rule);
    m_reads_facts = m_reads_facts || std::holds_alternative<Metadata>(rule) ||
                    (date != nullptr && date->source == DateSource::Taken);
    m_reads_times = m_reads_times || (date != nullptr && date->source != DateSource::Now);
  }
}

CompiledChain::~CompiledChain() = default;
CompiledChain::CompiledChain(CompiledChain&&) noexcept = default;
CompiledChain& CompiledChain::operator=(CompiledChain&&) noexcept = default;

const detail::CompiledPattern* CompiledChain::pattern(std::size_t index) const {
  return m_patterns[index].get();
}

// ---- read_file_info -----------------------------------------------------------

FileInfo read_file_info(std::string_view path, const CompiledChain& chain) {
  FileInfo info;
  if (chain.reads_facts())
    info.facts = metadata::read_facts(platform::path_from_utf8(path));
  // A chain whose only date is the date taken needs the file's own dates
  // only when the file records none.
  bool created = has_date_of(chain.rules(), DateSource::Created);
  bool own_dates = created || has_date_of(chain.rules(), DateSource::Modified);
  if (chain.reads_times() && (own_dates || !info.facts.taken))
    read_times(path, created, info);
  return info;
}

// ---- apply_rule_chain ---------------------------------------------------------

std::expected<std::string, std::string> apply_rule_chain(std::string_view display_name,
                                                         const CompiledChain& chain,
                                                         std::uint32_t position,
                                                         const FileInfo* file, Notes* notes) {
  Notes unused;
  FileContext context{file, notes != nullptr ? *notes : unused};
  // The extension follows the last dot, unless that dot opens the name.
  std::size_t dot = display_name.rfind('.');
  if (dot == 0)
    dot = std::string_view::npos;
  std::string stem(display_name.substr(0, dot));
  std::string extension(dot == std::string_view::npos ? "" : display_name.substr(dot + 1));

  for (std::size_t i = 0; i < chain.rules().size(); ++i)
    TRY_VOID(apply_to_stem(stem, chain, i, position, context));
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
