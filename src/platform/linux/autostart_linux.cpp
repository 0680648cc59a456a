// Start with the system on Linux: the XDG autostart entry Parvex.desktop.
//
// The Exec line follows the desktop-entry rules: the path is put in double
// quotes with `"`, `` ` ``, `$` and `\` escaped by a backslash, a literal `%`
// is doubled, and then the value as a whole gets the string escapes (`\\`
// for a backslash, `\n`, `\t`, `\r`). Reading undoes the same steps in the
// opposite order.

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace parvex_lib::platform {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

IoResult<fs::path> autostart_entry_path() {
  // A relative XDG_CONFIG_HOME is invalid and must be ignored.
  if (auto xdg = get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return fs::path(*xdg) / "autostart" / "Parvex.desktop";
  if (auto home = get_env("HOME"); home && !home->empty())
    return fs::path(*home) / ".config" / "autostart" / "Parvex.desktop";
  return std::unexpected(IoError{ENOENT, "could not determine the home directory"});
}

std::string quoted_exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
    if (c == '%')
      quoted += '%';
  }
  quoted += '"';
  return quoted;
}

std::string escaped_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescaped_string_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (char c = value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The program an unescaped Exec value runs: its first argument, quoted or
// not, with `%%` read as `%`.
std::string first_exec_argument(std::string_view exec) {
  std::string arg;
  std::size_t i = 0;
  if (!exec.empty() && exec.front() == '"') {
    for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size())
        ++i;
      arg += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i)
      arg += exec[i];
  }
  std::string unpercented;
  for (std::size_t k = 0; k < arg.size(); ++k) {
    unpercented += arg[k];
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%')
      ++k;
  }
  return unpercented;
}

std::string_view trimmed(std::string_view s) {
  std::size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos)
    return {};
  std::size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

// The value of `key` in the [Desktop Entry] group; nullopt when absent.
std::optional<std::string> entry_value(std::string_view text, std::string_view key) {
  bool in_group = false;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = trimmed(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (line.starts_with('[')) {
      in_group = line == kGroup;
      continue;
    }
    std::size_t eq = line.find('=');
    if (!in_group || eq == std::string_view::npos || trimmed(line.substr(0, eq)) != key)
      continue;
    return unescaped_string_value(trimmed(line.substr(eq + 1)));
  }
  return std::nullopt;
}

std::string entry_text(const fs::path& executable) {
  return std::string(kGroup) +
         "\n"
         "Type=Application\n"
         "Name=Parvex\n"
         "Exec=" +
         escaped_string_value(quoted_exec_argument(executable.native())) +
         "\n"
         "Icon=com.kelm.parvex\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

std::expected<void, std::string> register_autostart(const fs::path& executable) {
  auto entry = autostart_entry_path();
  if (!entry)
    return std::unexpected(entry.error().display());
  if (auto made = platform::create_directories(entry->parent_path()); !made)
    return std::unexpected(made.error().display());
  if (auto written = write_file_replacing(*entry, entry_text(executable)); !written)
    return std::unexpected(written.error().display());
  return {};
}

std::expected<void, std::string> unregister_autostart() {
  auto entry = autostart_entry_path();
  if (!entry)
    return std::unexpected(entry.error().display());
  auto removed = remove_file(*entry);
  // An entry that is not there is already what was asked for.
  if (!removed && removed.error().code != ENOENT)
    return std::unexpected(removed.error().display());
  return {};
}

bool autostart_starts(const fs::path& executable) {
  auto entry = autostart_entry_path();
  if (!entry)
    return false;
  auto text = read_file(*entry);
  if (!text)
    return false;
  // An entry marked hidden counts as deleted for the session's autostart.
  if (entry_value(*text, "Hidden") == "true")
    return false;
  auto exec = entry_value(*text, "Exec");
  return exec && first_exec_argument(*exec) == executable.native();
}

}  // namespace parvex_lib::platform
