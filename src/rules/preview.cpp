// The preview of a batch rename: every new name, its checks, and the name
// conflicts among the usable ones.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/platform.hpp"
#include "rules/rules.hpp"
#include "rules/text.hpp"

namespace parvex_lib::rules {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPathCodePoints = 260;
constexpr std::string_view kIllegalCharacters = "<>:\"/\\|?*";

std::string folder_of(std::string_view full_path) {
  fs::path path = platform::path_from_utf8(full_path);
  // A bare root or an empty path has no parent.
  if (!path.has_relative_path())
    return ".";
  // "dir/name/" names "name", not an empty last component.
  if (!path.has_filename())
    path = path.parent_path();
  std::string parent = platform::path_to_utf8(path.parent_path());
  // The parent is the front of the text as given; keep those very bytes.
  if (full_path.starts_with(parent))
    return std::string(full_path.substr(0, parent.size()));
  return parent;
}

bool is_separator(char c) {
  return c == '/' || (fs::path::preferred_separator == '\\' && c == '\\');
}

bool ends_in_separator(std::string_view folder) {
  return is_separator(folder.back());
}

std::string join(std::string folder, std::string_view name) {
  if (!folder.empty() && !ends_in_separator(folder))
    folder += fs::path::preferred_separator;
  folder += name;
  return folder;
}

bool has_control_character(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20)
      return true;
  return false;
}

// Names that no file can have: empty, "." and "..", control characters,
// and what Windows reserves.
bool is_unusable_name(std::string_view name) {
  return name.empty() || name == "." || name == ".." || has_control_character(name) ||
         is_windows_reserved_name(name);
}

// The full paths of the batch, built the first time a target is found on
// disk: such a target is harmless when it is a file of the batch itself,
// which will have left it before anything takes its place.
class BatchSources {
 public:
  explicit BatchSources(std::span<const FileRef> files) : m_files(files) {}

  bool contains(std::string_view path) {
    if (m_paths.empty()) {
      m_paths.reserve(m_files.size());
      for (const FileRef& file : m_files)
        m_paths.insert(file.path);
    }
    return m_paths.contains(path);
  }

 private:
  std::span<const FileRef> m_files;
  std::unordered_set<std::string_view> m_paths;
};

// Whether anything is at `target` on disk (a file, a folder, a link).
bool something_at(const std::string& target) {
  return platform::entry_exists(platform::path_from_utf8(target));
}

// Whether what was found at `target` is a file the run would have to
// destroy: not when it is a file of the batch itself, nor (on a file system
// that ignores letter case) the very file being renamed, "photo.JPG" found
// as "photo.jpg".
bool taken_by_another(const std::string& target, const FileRef& file, BatchSources& sources) {
  if (sources.contains(target))
    return false;
  return !platform::same_entry(platform::path_from_utf8(target),
                               platform::path_from_utf8(file.path));
}

struct Refusal {
  std::string error;
  std::string line;
};

// The checks of the new name alone, in their fixed order; sets `target` to
// the path the file would take when they pass.
std::optional<Refusal> refuse_name(const FileRef& file, const std::string& new_name,
                                   TargetPaths& targets, std::string& target) {
  const std::string& shown = file.display_name;
  if (new_name.find_first_of(kIllegalCharacters) != std::string::npos)
    return Refusal{"文件名包含非法字符", fmt::format("{}: 目标名包含非法字符", new_name)};
  if (is_unusable_name(new_name))
    return Refusal{"文件名无效", fmt::format("{}: 目标名无效", shown)};
  target = targets.of(file.path, new_name);
  if (detail::code_point_count(target) > kMaxPathCodePoints)
    return Refusal{"路径超长（>260字符）", fmt::format("{}: 目标路径超长", shown)};
  return std::nullopt;
}

// What the per-file step leaves for the batch step besides the item. Few
// files are refused, so a refusal is held apart: a batch of 100,000 keeps
// a pointer per file, not two empty texts.
struct FileOutcome {
  std::unique_ptr<Refusal> refusal;
  bool found_at_target = false;  // something is at the target, which is not the file itself
};

// Everything of one file's preview that needs no other file: its new name,
// the checks of that name, and whether something is at its target.
FileOutcome preview_file(const FileRef& file, const CompiledChain& chain, std::uint32_t position,
                         TargetPaths& targets, RenamePreviewItem& item) {
  item = RenamePreviewItem{file.display_name, {}, file.path, false, std::nullopt, {}};
  // Only a chain that reads the files opens them: a preview of many names
  // is otherwise work on texts alone.
  std::optional<FileInfo> info;
  if (chain.reads_files())
    info = read_file_info(file.path, chain);
  auto new_name =
      apply_rule_chain(file.display_name, chain, position, info ? &*info : nullptr, &item.notes);
  if (!new_name) {
    item.new_name = file.display_name;
    std::string line = fmt::format("{}: {}", file.display_name, new_name.error());
    return FileOutcome{std::make_unique<Refusal>(std::move(new_name).error(), std::move(line))};
  }
  item.new_name = std::move(*new_name);
  std::string target;
  FileOutcome outcome;
  if (auto refusal = refuse_name(file, item.new_name, targets, target))
    outcome.refusal = std::make_unique<Refusal>(std::move(*refusal));
  outcome.found_at_target = !outcome.refusal && target != file.path && something_at(target);
  return outcome;
}

// Files per worker below which the per-file step is not worth a thread;
// far fewer when each file is opened for its facts.
constexpr std::size_t kFilesPerWorker = 2048;
constexpr std::size_t kOpenedFilesPerWorker = 16;

// The per-file step over the whole batch, spread over the processors: the
// look at the disk for every target is most of a large preview's time.
std::vector<FileOutcome> preview_files(std::span<const FileRef> files, const CompiledChain& chain,
                                       std::span<const std::uint32_t> positions,
                                       std::span<RenamePreviewItem> items) {
  std::vector<FileOutcome> outcomes(files.size());
  auto run = [&](std::size_t begin, std::size_t end) {
    TargetPaths targets;
    for (std::size_t i = begin; i < end; ++i)
      outcomes[i] = preview_file(files[i], chain, positions[i], targets, items[i]);
  };
  std::size_t per_worker = chain.reads_files() ? kOpenedFilesPerWorker : kFilesPerWorker;
  std::size_t workers = std::clamp<std::size_t>(files.size() / per_worker, 1,
                                                platform::logical_processors().value_or(1));
  std::vector<std::thread> threads;
  std::size_t chunk = (files.size() + workers - 1) / workers;
  for (std::size_t w = 1; w < workers; ++w)
    threads.emplace_back(run, std::min(files.size(), w * chunk),
                         std::min(files.size(), (w + 1) * chunk));
  run(0, std::min(files.size(), chunk));
  for (std::thread& t : threads)
    t.join();
  return outcomes;
}

// A JSON string literal; text with nothing to escape is copied in one go.
void append_string(std::string& out, std::string_view text) {
  bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
  });
  if (!plain)
    return json::append_quoted(out, text);
  out += '"';
  out += text;
  out += '"';
}

void append_item(std::string& out, const RenamePreviewItem& item) {
  out += R"({"original_name":)";
  append_string(out, item.original_name);
  out += R"(,"new_name":)";
  append_string(out, item.new_name);
  out += R"(,"path":)";
  append_string(out, item.path);
  out += item.conflict ? R"(,"conflict":true,"error":)" : R"(,"conflict":false,"error":)";
  if (item.error) {
    append_string(out, *item.error);
  } else {
    out += "null";
  }
  out += R"(,"notes":[)";
  if (item.notes.no_date_taken)
    out += R"("no_date_taken")";
  if (item.notes.no_date_taken && item.notes.no_metadata)
    out += ',';
  if (item.notes.no_metadata)
    out += R"("no_metadata")";
  out += "]}";
}

// Room for the whole text, so that a preview of a large batch is written
// without growing its buffer again and again.
std::size_t estimated_size(const RenamePreview& preview) {
  std::size_t size = 64;
  for (const RenamePreviewItem& item : preview.items)
    size += 128 + item.original_name.size() + item.new_name.size() + item.path.size() +
            (item.error ? item.error->size() : 0);
  for (const std::string& line : preview.errors)
    size += 4 + line.size();
  return size;
}

// The position each file numbers with: its index in the batch, or with a
// chain that numbers per folder, its index among the files of its folder.
class NumberPositions {
 public:
  explicit NumberPositions(const CompiledChain& chain) : m_per_folder(chain.number_per_folder()) {}

  std::uint32_t of(std::size_t index, const FileRef& file) {
    if (!m_per_folder)
      return static_cast<std::uint32_t>(index);
    return m_next[folder_of(file.path)]++;
  }

 private:
  bool m_per_folder;
  std::unordered_map<std::string, std::uint32_t> m_next;
};

}  // namespace

std::string target_path(std::string_view full_path, std::string_view name) {
  return join(folder_of(full_path), name);
}

// When a path's last component is an ordinary name, its folder depends only
// on the text before that name.
std::string TargetPaths::of(std::string_view full_path, std::string_view name) {
  std::size_t cut = full_path.size();
  while (cut > 0 && !is_separator(full_path[cut - 1]))
    --cut;
  std::string_view last = full_path.substr(cut);
  if (cut == 0 || last.empty() || last == "." || last == "..")
    return join(folder_of(full_path), name);
  std::string_view prefix = full_path.substr(0, cut);
  if (!m_prefix || *m_prefix != prefix) {
    m_prefix = std::string(prefix);
    m_folder = folder_of(full_path);
  }
  return join(m_folder, name);
}

RenamePreview build_rename_preview(std::span<const FileRef> files, const CompiledChain& chain) {
  RenamePreview preview;
  NumberPositions numbering(chain);
  std::vector<std::uint32_t> positions(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    positions[i] = numbering.of(i, files[i]);
  // Sized in full before the tally: its keys point into the items' names.
  preview.items.resize(files.size());
  std::vector<FileOutcome> outcomes = preview_files(files, chain, positions, preview.items);
  std::unordered_map<std::string_view, std::uint64_t> tally;
  tally.reserve(files.size());
  BatchSources sources(files);
  TargetPaths targets;
  for (std::size_t i = 0; i < files.size(); ++i) {
    RenamePreviewItem& item = preview.items[i];
    FileOutcome& outcome = outcomes[i];
    if (outcome.found_at_target &&
        taken_by_another(targets.of(files[i].path, item.new_name), files[i], sources))
      outcome.refusal = std::make_unique<Refusal>(
          "目标文件已存在", fmt::format("{}: 目标文件已存在", files[i].display_name));
    if (outcome.refusal) {
      item.error = std::move(outcome.refusal->error);
      preview.errors.push_back(std::move(outcome.refusal->line));
      continue;
    }
    ++tally[item.new_name];
  }
  // Every file of a clash is marked, the first one too, and the count is
  // the number of files marked: each of them needs the user's attention.
  for (RenamePreviewItem& item : preview.items) {
    if (item.error)
      continue;
    auto it = tally.find(item.new_name);
    item.conflict = it != tally.end() && it->second > 1;
    preview.conflicts += item.conflict ? 1 : 0;
  }
  return preview;
}

std::string rename_preview_json(const RenamePreview& preview) {
  std::string out;
  out.reserve(estimated_size(preview));
  out += R"({"items":[)";
  for (std::size_t i = 0; i < preview.items.size(); ++i) {
    if (i > 0)
      out += ',';
    append_item(out, preview.items[i]);
  }
  out += fmt::format(R"(],"conflicts":{},"errors":[)", preview.conflicts);
  for (std::size_t i = 0; i < preview.errors.size(); ++i) {
    if (i > 0)
      out += ',';
    append_string(out, preview.errors[i]);
  }
  out += "]}";
  return out;
}

}  // namespace parvex_lib::rules
