#include "intake/intake.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.hpp"

namespace parvex_lib::intake {

namespace {

namespace fs = std::filesystem;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string fold_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

// The digit run that starts at `at`, without its leading zeros; `at` moves
// past the run.
std::string_view digit_run(std::string_view text, std::size_t& at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end]))
    ++end;
  std::string_view run = text.substr(at, end - at);
  at = end;
  while (!run.empty() && run.front() == '0')
    run.remove_prefix(1);
  return run;
}

// Compares two case-folded names: digit runs by value, every other byte by
// its value. Negative, zero or positive.
int compare_folded(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::string_view x = digit_run(a, i);
      std::string_view y = digit_run(b, j);
      if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0)
        return c;
      continue;
    }
    if (a[i] != b[j])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  return (i < a.size()) - (j < b.size());
}

// One entry of a folder that the walk lists or enters.
struct Entry {
  fs::path path;
  std::string name;  // the file name as the system gives it
  std::string key;   // the same, case-folded, for sorting
  bool is_dir = false;
};

bool entry_less(const Entry& a, const Entry& b) {
  int c = compare_folded(a.key, b.key);
  return c != 0 ? c < 0 : a.name < b.name;
}

// The regular files and folders directly in `folder`, in natural order.
// Links are kept as links: one is neither listed nor entered, so a link
// cycle cannot trap the walk. A folder that cannot be opened (gone, no
// permission) gives nothing.
std::vector<Entry> read_folder(const fs::path& folder) {
  std::vector<Entry> entries;
  using platform::EntryKind;
  for (platform::FolderEntry& e : platform::list_folder(folder, platform::Links::Keep)
                                      .value_or(std::vector<platform::FolderEntry>{})) {
    if (e.kind != EntryKind::File && e.kind != EntryKind::Folder)
      continue;
    std::string key = fold_case(e.name);
    entries.push_back(
        Entry{std::move(e.path), std::move(e.name), std::move(key), e.kind == EntryKind::Folder});
  }
  std::sort(entries.begin(), entries.end(), entry_less);
  return entries;
}

// Lists the regular files below `start`, depth first. The open folders are
// kept on an explicit stack, so a very deep tree cannot exhaust the call
// stack.
void walk(const fs::path& start, std::vector<std::string>& out) {
  struct Frame {
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{read_folder(start)});
  while (!stack.empty()) {
    Frame& current = stack.back();
    if (current.next == current.entries.size()) {
      stack.pop_back();
      continue;
    }
    Entry& entry = current.entries[current.next++];
    if (entry.is_dir)
      stack.push_back(Frame{read_folder(entry.path)});  // `current` is not used after this
    else
      out.push_back(platform::path_to_utf8(entry.path));
  }
}

// Files per worker below which stat_files is not worth a thread.
constexpr std::size_t kFilesPerWorker = 64;

FileFacts facts_of(const std::string& path) {
  FileFacts facts{path, std::nullopt, std::nullopt, std::nullopt};
  fs::path file = platform::path_from_utf8(path);
  if (auto stat = platform::stat_following_links(file)) {
    facts.size = stat->size;
    facts.modified = stat->modified;
    if (metadata::may_carry_date(path))
      facts.taken = metadata::read_facts(file).taken;
  }
  return facts;
}

}  // namespace

std::vector<std::string> scan_folder(std::string_view folder) {
  fs::path start = platform::path_from_utf8(folder);
  // The start itself is looked at through links: the user picked it.
  platform::EntryKind kind = platform::entry_kind(start, platform::Links::Follow);
  if (kind == platform::EntryKind::File)
    return {platform::path_to_utf8(start)};
  std::vector<std::string> out;
  if (kind == platform::EntryKind::Folder)
    walk(start, out);
  return out;
}

std::vector<std::string> add_files(std::span<const std::string> paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (platform::exists_following_links(platform::path_from_utf8(p)))
      out.push_back(p);
  }
  return out;
}

namespace {

std::string unusable_path_error(const std::string& path, platform::EntryKind kind) {
  const fs::path native = platform::path_from_utf8(path);
  if (kind == platform::EntryKind::Missing) {
    auto opened = platform::read_file(native);
    return opened ? "文件不存在" : opened.error().display();
  }
  auto stat = platform::stat_following_links(native);
  return stat ? "不是文件或文件夹" : stat.error().display();
}

}  // namespace

GatheredFiles gather_files(std::span<const std::string> paths) {
  GatheredFiles gathered;
  std::set<std::string> seen;
  auto add = [&](std::string file) {
    if (seen.insert(file).second)
      gathered.files.push_back(std::move(file));
  };
  for (const std::string& path : paths) {
    platform::EntryKind kind =
        platform::entry_kind(platform::path_from_utf8(path), platform::Links::Follow);
    switch (kind) {
      case platform::EntryKind::File:
        add(path);
        break;
      case platform::EntryKind::Folder:
        for (std::string& file : scan_folder(path))
          add(std::move(file));
        break;
      case platform::EntryKind::Missing:
      case platform::EntryKind::Other:
        gathered.failures.push_back({path, unusable_path_error(path, kind)});
        break;
    }
  }
  return gathered;
}

namespace {

std::vector<PickerEntry> picker_entries(std::vector<platform::FolderEntry> listed) {
  std::vector<PickerEntry> entries;
  entries.reserve(listed.size());
  for (platform::FolderEntry& e : listed)
    entries.push_back(
        {std::move(e.name), platform::path_to_utf8(e.path), e.kind == platform::EntryKind::Folder});
  std::ranges::sort(entries, [](const PickerEntry& a, const PickerEntry& b) {
    return a.is_dir != b.is_dir ? a.is_dir : a.name < b.name;
  });
  return entries;
}

// The name a picker shows for `dir`: lexically normal, without a trailing
// separator unless it is a root.
fs::path clean_folder_name(const fs::path& dir) {
  fs::path clean = dir.lexically_normal();
  if (clean.has_relative_path() && !clean.has_filename())
    clean = clean.parent_path();
  return clean;
}

}  // namespace

std::expected<PickerListing, std::string> list_for_picker(std::string_view folder) {
  std::optional<fs::path> dir =
      folder.empty() ? platform::home_dir() : std::optional(platform::path_from_utf8(folder));
  if (!dir || !dir->is_absolute())
    return std::unexpected("请给出完整的文件夹路径");
  auto listed = platform::list_folder(*dir, platform::Links::Follow);
  if (!listed)
    return std::unexpected("无法打开文件夹 " + platform::path_to_utf8(*dir) + ": " +
                           listed.error().display());
  // The texts are compared: paths compare equal across doubled separators,
  // and each entry's path must start with the clean text.
  const fs::path clean = clean_folder_name(*dir);
  if (clean.native() != dir->native())
    listed = platform::list_folder(clean, platform::Links::Follow)
                 .value_or(std::vector<platform::FolderEntry>{});
  PickerListing listing{platform::path_to_utf8(clean), std::nullopt,
                        picker_entries(std::move(*listed))};
  if (clean.has_relative_path())
    listing.parent = platform::path_to_utf8(clean.parent_path());
  return listing;
}

bool natural_less(std::string_view a, std::string_view b) {
  int c = compare_folded(fold_case(a), fold_case(b));
  return c != 0 ? c < 0 : a < b;
}

std::vector<FileFacts> stat_files(std::span<const std::string> paths) {
  std::vector<FileFacts> out(paths.size());
  auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      out[i] = facts_of(paths[i]);
  };
  // Opening photos for their dates is most of the time of a long list:
  // the list is spread over the processors.
  std::size_t workers = std::clamp<std::size_t>(paths.size() / kFilesPerWorker, 1,
                                                platform::logical_processors().value_or(1));
  std::size_t chunk = (paths.size() + workers - 1) / workers;
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w)
    threads.emplace_back(run, std::min(paths.size(), w * chunk),
                         std::min(paths.size(), (w + 1) * chunk));
  run(0, std::min(paths.size(), chunk));
  for (std::thread& t : threads)
    t.join();
  return out;
}

}  // namespace parvex_lib::intake
