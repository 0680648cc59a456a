/*
 * Carries out the page's "shell:" operations. handle() looks the name up in a table, checks that
 * this front door offers it and calls its function, with the arguments decoded by call_with except
 * where an entry takes the raw object. Text files pass a gate: allow_paths(), directly or through
 * picked(), must have added a path before read_text() or write_text() accepts it. That set is
 * shared under m_mutex, while the update operations share m_updater. Results are JSON text,
 * failures a message text.
 */
#include <array>

#include "commands/arguments.hpp"
#include "intake/intake.hpp"
#include "platform/platform.hpp"
#include "shell/host/host.hpp"
#include "update/update.hpp"

namespace parvex_lib::shell {
namespace {

using commands::call_with;
using commands::Key;

// Applies to reading, and is inclusive: a file of 16777216 bytes passes, one more byte is refused.
constexpr std::size_t kMaxTextFile = 16 * 1024 * 1024;

constexpr Key<std::string> kUrl{"url", json::decode_string};
constexpr Key<std::string> kPath{"path", json::decode_string};
constexpr Key<std::string> kContents{"contents", json::decode_string};
constexpr Key<std::vector<std::string>> kPaths{"paths", commands::decode_path_list};

// A successful Reply holds JSON text, so a plain string has to be quoted and escaped first: abc
// becomes "abc".
Reply json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

Reply refuse(std::string text) {
  return std::unexpected(std::move(text));
}

Reply version(ShellOps&) {
  return json_string(app::kVersion);
}

// Each recovered run is handed out once, so one taken here is not also announced as an event.
Reply recovery_notices(ShellOps&) {
  return take_recovered_runs_json();
}

Reply open_url(ShellOps&, std::string url) {
  auto opened = platform::open_address(url);
  if (!opened)
    return refuse("无法打开链接 " + url + ": " + opened.error().display());
  return "null";
}

std::string listing_json(const intake::PickerListing& listing) {
  json::Writer w;
  w.begin_object();
  w.member("path", listing.path);
  w.member("parent", listing.parent);
  w.key("entries");
  w.begin_array();
  for (const intake::PickerEntry& e : listing.entries) {
    w.begin_object();
    w.member("name", e.name);
    w.member("path", e.path);
    w.member("is_dir", e.is_dir);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Lists a folder for the page's own file and folder pickers. No path, or
// an empty one, lists the home folder; so "path" is read here, leniently,
// and not as a required key.
Reply list_dir(std::string_view, const json::Value& object, ShellOps&) {
  // A "path" that is not a string counts as missing and lists the home folder too, instead of
  // failing.
  const json::Value* given = object.find("path");
  std::string_view folder =
      given != nullptr && given->is_string() ? std::string_view(given->as_string()) : "";
  auto listing = intake::list_for_picker(folder);
  if (!listing)
    return refuse(std::move(listing).error());
  return listing_json(*listing);
}

}  // namespace

ShellOps::ShellOps(EventHub& events, ShellOptions options)
    : m_events(events),
      m_options(std::move(options)),
      m_updater(std::make_unique<update::Updater>(update::settings_from_build(),
                                                  platform::executable_path(),
                                                  app::portable_dir().has_value())) {}

// Defined here because unique_ptr needs the complete update::Updater to delete it, and the header
// only declares that class.
ShellOps::~ShellOps() = default;

std::optional<Reply> ShellOps::handle(std::string_view name, const json::Value& object) {
  // Some operations exist only in some front doors.
  enum class Needs { Nothing, InPagePickers, Relaunch };
  struct Operation {
    std::string_view name;
    Needs needs;
    Reply (*run)(std::string_view name, const json::Value& args, ShellOps& ops);
  };
  // The table lives in this member function so that its entries may name
  // the private operations; each lists its argument keys once.
  static constexpr std::array<Operation, 11> kOperations = {{
      {"shell:version", Needs::Nothing, call_with<version>},
      {"shell:open_url", Needs::Nothing, call_with<open_url, kUrl>},
      {"shell:list_dir", Needs::Nothing, list_dir},
      {"shell:read_text", Needs::Nothing, call_with<&ShellOps::read_text, kPath>},
      {"shell:write_text", Needs::Nothing, call_with<&ShellOps::write_text, kPath, kContents>},
      {"shell:picked", Needs::InPagePickers, call_with<&ShellOps::picked, kPaths>},
      {"shell:check_update", Needs::Nothing, call_with<&ShellOps::check_update>},
      {"shell:download_update", Needs::Nothing, call_with<&ShellOps::download_update>},
      {"shell:install_update", Needs::Nothing, call_with<&ShellOps::install_update>},
      {"shell:recovery_notices", Needs::Nothing, call_with<recovery_notices>},
      {"shell:relaunch", Needs::Relaunch,
       [](std::string_view, const json::Value&, ShellOps& ops) -> Reply {
         ops.m_options.relaunch();
         return "null";
       }},
  }};
  // An unavailable operation is skipped, so handle() gives nullopt as for an unknown name, and
  // CommandRunner goes on to the program's commands and then to its "not found" error.
  auto available = [&](Needs needs) {
    switch (needs) {
      case Needs::Nothing:
        return true;
      case Needs::InPagePickers:
        return m_options.pickers == Pickers::InPage;
      case Needs::Relaunch:
        // Calling an empty std::function would throw, so without a callback "shell:relaunch" does
        // not exist.
        return static_cast<bool>(m_options.relaunch);
    }
    return false;
  };
  for (const Operation& op : kOperations)
    if (op.name == name && available(op.needs))
      return op.run(op.name, object, *this);
  return std::nullopt;
}

// Paths are kept as the exact text given, for as long as this object lives. Adding one twice
// changes nothing.
void ShellOps::allow_paths(std::span<const std::string> paths) {
  std::lock_guard lock(m_mutex);
  m_allowed_paths.insert(paths.begin(), paths.end());
}

// Compares text, not files: after "/a/b.txt" is allowed, "/a/./b.txt" is still refused.
bool ShellOps::is_allowed(const std::string& path) {
  std::lock_guard lock(m_mutex);
  return m_allowed_paths.contains(path);
}

Reply ShellOps::picked(std::vector<std::string> paths) {
  allow_paths(paths);
  return "null";
}

Reply ShellOps::read_text(std::string path) {
  if (!is_allowed(path))
    return refuse("只能读写在对话框中选择的文件: " + path);
  auto bytes = platform::read_file(platform::path_from_utf8(path));
  if (!bytes)
    return refuse(AppError(bytes.error()).display());
  if (bytes->size() > kMaxTextFile)
    return refuse("文件太大: " + path);
  // The reply is a JSON string, so bytes in another encoding are refused here rather than put into
  // it.
  if (!platform::is_valid_utf8(*bytes))
    return refuse("文件不是 UTF-8 文本: " + path);
  return json_string(*bytes);
}

Reply ShellOps::write_text(std::string path, std::string contents) {
  if (!is_allowed(path))
    return refuse("只能读写在对话框中选择的文件: " + path);
  auto written = platform::write_file_replacing(platform::path_from_utf8(path), contents);
  if (!written)
    return refuse(AppError(written.error()).display());
  return "null";
}

}  // namespace parvex_lib::shell
