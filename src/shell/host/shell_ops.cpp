#include <algorithm>
#include <filesystem>

#include "commands/detail.hpp"
#include "platform/platform.hpp"
#include "shell/host/host.hpp"
#include "update/update.hpp"

namespace parvex_lib::shell {
namespace {

namespace fs = std::filesystem;
using commands::detail::Args;

constexpr std::size_t kMaxTextFile = 16 * 1024 * 1024;

Reply json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

Reply refuse(std::string text) { return std::unexpected(std::move(text)); }

Reply version() { return json_string(app::kVersion); }

Reply open_url(Args& args) {
  std::string url = TRY_ARG(args.get("url", json::decode_string));
  auto opened = platform::open_address(url);
  if (!opened) return refuse("无法打开链接 " + url + ": " + opened.error().display());
  return "null";
}

struct Entry {
  std::string name;
  std::string path;
  bool is_dir;
};

std::vector<Entry> read_entries(const fs::path& dir) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    bool is_dir = it->is_directory(type_ec);
    entries.push_back({platform::path_to_utf8(it->path().filename()),
                       platform::path_to_utf8(it->path()), is_dir});
  }
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    return a.is_dir != b.is_dir ? a.is_dir : a.name < b.name;
  });
  return entries;
}

std::string listing_json(const fs::path& dir, const std::vector<Entry>& entries) {
  json::Writer w;
  w.begin_object();
  w.key("path");
  w.string(platform::path_to_utf8(dir));
  w.key("parent");
  if (dir.has_relative_path())
    w.string(platform::path_to_utf8(dir.parent_path()));
  else
    w.null();
  w.key("entries");
  w.begin_array();
  for (const Entry& e : entries) {
    w.begin_object();
    w.key("name");
    w.string(e.name);
    w.key("path");
    w.string(e.path);
    w.key("is_dir");
    w.boolean(e.is_dir);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Lists a folder for the page's own file and folder pickers. No path, or
// an empty one, lists the home folder.
Reply list_dir(const json::Value& object) {
  const json::Value* given = object.find("path");
  std::optional<fs::path> dir;
  if (given != nullptr && given->is_string() && !given->as_string().empty())
    dir = platform::path_from_utf8(given->as_string());
  else
    dir = platform::home_dir();
  if (!dir || !dir->is_absolute()) return refuse("请给出完整的文件夹路径");
  std::error_code ec;
  fs::directory_iterator probe(*dir, ec);
  if (ec) return refuse("无法打开文件夹 " + platform::path_to_utf8(*dir) + ": " +
                        platform::io_error_from(ec).display());
  fs::path clean = dir->lexically_normal();
  if (clean.has_relative_path() && !clean.has_filename()) clean = clean.parent_path();
  return listing_json(clean, read_entries(clean));
}

}  // namespace

ShellOps::ShellOps(EventHub& events, ShellOptions options)
    : m_events(events), m_options(std::move(options)) {}

ShellOps::~ShellOps() = default;

std::optional<Reply> ShellOps::handle(std::string_view name, const json::Value& object) {
  if (!name.starts_with("shell:")) return std::nullopt;
  Args args(name, object);
  if (name == "shell:version") return version();
  if (name == "shell:open_url") return open_url(args);
  if (name == "shell:list_dir") return list_dir(object);
  if (name == "shell:read_text") return read_text(object);
  if (name == "shell:write_text") return write_text(object);
  if (name == "shell:picked" && m_options.pickers == Pickers::InPage) return picked(object);
  if (name == "shell:check_update") return check_update();
  if (name == "shell:download_update") return download_update();
  if (name == "shell:install_update") return install_update();
  if (name == "shell:relaunch" && m_options.relaunch) {
    m_options.relaunch();
    return "null";
  }
  return std::nullopt;
}

void ShellOps::allow_paths(std::span<const std::string> paths) {
  std::lock_guard lock(m_mutex);
  m_allowed_paths.insert(paths.begin(), paths.end());
}

bool ShellOps::is_allowed(const std::string& path) {
  std::lock_guard lock(m_mutex);
  return m_allowed_paths.contains(path);
}

Reply ShellOps::picked(const json::Value& object) {
  Args args("shell:picked", object);
  std::vector<std::string> paths = TRY_ARG(args.get("paths", commands::detail::decode_path_list));
  allow_paths(paths);
  return "null";
}

Reply ShellOps::read_text(const json::Value& object) {
  Args args("shell:read_text", object);
  std::string path = TRY_ARG(args.get("path", json::decode_string));
  if (!is_allowed(path)) return refuse("只能读写在对话框中选择的文件: " + path);
  auto bytes = platform::read_file(platform::path_from_utf8(path));
  if (!bytes) return refuse(AppError::io(bytes.error().display()).display());
  if (bytes->size() > kMaxTextFile) return refuse("文件太大: " + path);
  if (!platform::is_valid_utf8(*bytes)) return refuse("文件不是 UTF-8 文本: " + path);
  return json_string(*bytes);
}

Reply ShellOps::write_text(const json::Value& object) {
  Args args("shell:write_text", object);
  std::string path = TRY_ARG(args.get("path", json::decode_string));
  std::string contents = TRY_ARG(args.get("contents", json::decode_string));
  if (!is_allowed(path)) return refuse("只能读写在对话框中选择的文件: " + path);
  auto written = platform::write_file_replacing(platform::path_from_utf8(path), contents);
  if (!written) return refuse(AppError::io(written.error().display()).display());
  return "null";
}

}  // namespace parvex_lib::shell
