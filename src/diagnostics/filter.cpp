#include <algorithm>
#include <cctype>

#include "base/base.hpp"
#include "diagnostics/diagnostics.hpp"

namespace parvex_lib::diagnostics {

namespace {

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

enum class LevelWord { Unknown, Off, Level };

// Whether `text` names a level, "off", or nothing we know; `level` is set
// for a level.
LevelWord parse_level(std::string_view text, Level& level) {
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"error", Level::Error}, {"warn", Level::Warn},   {"info", Level::Info},
      {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [name, named] : kLevels) {
    if (ascii_equal_ignoring_case(text, name)) {
      level = named;
      return LevelWord::Level;
    }
  }
  return ascii_equal_ignoring_case(text, "off") ? LevelWord::Off : LevelWord::Unknown;
}

// Targets are module paths such as "parvex_lib::diagnostics"; anything else
// (spaces, brackets, a second '=') marks a directive we do not understand.
bool is_valid_target(std::string_view target) {
  if (target.empty())
    return false;
  return std::ranges::all_of(target, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

// A directive for "a::b" covers "a::b" and "a::b::c", but not "a::bc".
bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty())
    return true;
  if (!target.starts_with(directive_target))
    return false;
  std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

Filter Filter::parse(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);

    std::size_t equals = piece.find('=');
    std::string_view target = equals == std::string_view::npos ? "" : trim(piece.substr(0, equals));
    std::string_view level_text =
        equals == std::string_view::npos ? piece : trim(piece.substr(equals + 1));
    if (equals != std::string_view::npos && !is_valid_target(target))
      continue;
    Level level = Level::Error;
    LevelWord word = parse_level(level_text, level);
    if (word == LevelWord::Unknown)
      continue;

    // A later directive for the same target replaces the earlier one.
    std::erase_if(filter.m_directives, [&](const Directive& d) { return d.target == target; });
    Directive directive{std::string(target), std::nullopt};
    if (word == LevelWord::Level)
      directive.level = level;
    filter.m_directives.push_back(std::move(directive));
  }
  if (filter.m_directives.empty())
    filter.m_directives.push_back(Directive{"", Level::Error});
  return filter;
}

// Targets that no directive covers are off, as when only "a=debug" is given.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : m_directives) {
    if (!covers(d.target, target))
      continue;
    if (best == nullptr || d.target.size() > best->target.size())
      best = &d;
  }
  return best != nullptr && best->level.has_value() && level <= *best->level;
}

}  // namespace parvex_lib::diagnostics
