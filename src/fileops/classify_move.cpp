// Sorting files into category folders under a destination: by type, by the
// UTC date of their last change, by the date they were taken, or by size.
// A move never replaces a file.

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "fileops/detail.hpp"
#include "fileops/fileops.hpp"
#include "metadata/metadata.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::fileops {

namespace {

namespace fs = std::filesystem;

struct TypeFolder {
  std::string_view folder;
  std::span<const std::string_view> extensions;
};

// With the photos Parvex reads: HEIC/HEIF, AVIF and the camera RAW formats.
constexpr std::array<std::string_view, 19> kImages = {
    "jpg",  "jpeg", "png", "gif", "bmp", "webp", "tiff", "heic", "heif", "hif",
    "avif", "dng",  "cr2", "cr3", "nef", "arw",  "raf",  "orf",  "rw2"};
constexpr std::array<std::string_view, 5> kVideos = {"mp4", "avi", "mkv", "mov", "wmv"};
constexpr std::array<std::string_view, 5> kAudio = {"mp3", "wav", "aac", "ogg", "flac"};
constexpr std::array<std::string_view, 8> kDocuments = {"doc", "docx", "pdf", "txt",
                                                        "xls", "xlsx", "ppt", "pptx"};
constexpr std::array<std::string_view, 5> kArchives = {"zip", "rar", "7z", "tar", "gz"};

constexpr std::array<TypeFolder, 5> kTypeFolders = {{
    {"images", kImages},
    {"videos", kVideos},
    {"audio", kAudio},
    {"documents", kDocuments},
    {"archives", kArchives},
}};

// The last component of a path text, trailing separators ignored.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last dot of a path's last component; none when there
// is no dot or the only dot starts the name (".profile"), or the text is
// not valid UTF-8.
std::optional<std::string_view> extension_of(std::string_view path) {
  std::string_view name = last_component(path);
  if (name == "." || name == ".." || name == "/")
    return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  if (!platform::is_valid_utf8(extension))
    return std::nullopt;
  return extension;
}

// Full Unicode lower case, so that every spelling whose lower case is in
// the table matches it.
std::string to_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// ---- Date folders ---------------------------------------------------------------

using std::chrono::sys_seconds;
using Folder = std::expected<fs::path, std::string>;

constexpr std::string_view kDefaultDateFormat = "YYYY-MM-DD";
constexpr std::string_view kUnknownDate = "unknown";
// What no folder name may hold on any system the program runs on; "/" is
// not among them, since it separates nested folders.
constexpr std::string_view kNotInNames = "<>:\"\\|?*";

// A name a folder below the destination can have: not empty, not "." or
// "..", no character a name cannot hold, and no trailing dot or blank,
// which Windows would drop.
bool is_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ')
    return false;
  return std::ranges::none_of(name, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || kNotInNames.find(c) != std::string_view::npos;
  });
}

// The nested folders a formatted date names, "2024/03" → 2024 then 03; or
// the file's error when one of them is no plain name, so that no format can
// reach above the destination or beside it.
Folder date_folders(std::string_view text) {
  fs::path folders;
  for (std::size_t from = 0;;) {
    std::size_t slash = text.find('/', from);
    std::string_view part =
        text.substr(from, slash == std::string_view::npos ? slash : slash - from);
    if (!is_folder_name(part))
      return std::unexpected(fmt::format("日期格式给出的文件夹名无效: \"{}\"", text));
    folders /= platform::path_from_utf8(part);
    if (slash == std::string_view::npos)
      return folders;
    from = slash + 1;
  }
}

Folder one_folder(std::string_view name) {
  return platform::path_from_utf8(name);
}

Folder formatted(const ClassifyMove& op, sys_seconds when) {
  return date_folders(
      metadata::format_date(op.format.value_or(std::string(kDefaultDateFormat)), when));
}

detail::Category by_date(const ClassifyMove& op,
                         const platform::IoResult<platform::FileStat>& stat) {
  if (!stat || stat->modified < std::chrono::system_clock::time_point{})
    return {one_folder(kUnknownDate)};
  if (!op.format)
    return {one_folder(date_category(stat->modified))};
  return {formatted(op, std::chrono::floor<std::chrono::seconds>(stat->modified))};
}

// The date taken as the camera's clock showed it; without one, the last
// change as the local clock showed it, the same kind of time.
detail::Category by_taken(const ClassifyMove& op, const fs::path& content) {
  if (auto taken = metadata::read_facts(content).taken)
    return {formatted(op, metadata::as_sys_seconds(*taken))};
  detail::Category category{one_folder(kUnknownDate), true};
  auto stat = platform::stat_following_links(content);
  auto wall = stat ? platform::utc_to_local(stat->modified) : std::nullopt;
  if (wall)
    category.folder =
        formatted(op, metadata::as_sys_seconds({wall->year, wall->month, wall->day, wall->hour,
                                                wall->minute, wall->second}));
  return category;
}

}  // namespace

detail::Category detail::category_of(const ClassifyMove& op, std::string_view path,
                                     std::string_view content) {
  if (op.by == "type")
    return {one_folder(type_category(path))};
  fs::path file = platform::path_from_utf8(content);
  if (op.by == "taken")
    return by_taken(op, file);
  if (op.by != "date" && op.by != "size")
    return {one_folder("others")};
  auto stat = platform::stat_following_links(file);
  if (op.by == "size")
    return {one_folder(size_category(stat ? stat->size : 0))};
  return by_date(op, stat);
}

// A name that can be numbered: one plain component.
bool detail::is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Whether `from` already is `to`, so that there is nothing to move.
bool detail::is_same_place(const fs::path& from, const fs::path& to) {
  if (from.filename() != to.filename() || from.filename().empty())
    return false;
  auto folder = [](const fs::path& p) { return p.has_parent_path() ? p.parent_path() : "."; };
  if (platform::entry_kind(from, platform::Links::Keep) == platform::EntryKind::Missing)
    return false;
  return platform::same_entry(folder(from), folder(to));
}

namespace {

using detail::is_plain_name;
using detail::is_same_place;
using detail::kMaxNumberedNames;

// Moves `from` into `folder` under `name`, or under the first free name
// "stem (n).ext" when that is taken; the path the file has now.
platform::IoResult<fs::path> move_without_replacing(const fs::path& from, const fs::path& folder,
                                                    std::string_view name,
                                                    undo::RunJournal* journal) {
  fs::path target = folder / platform::path_from_utf8(name);
  if (is_same_place(from, target))
    return target;
  // A run cut short here leaves its last note for this file naming where
  // the file went, if it went anywhere.
  auto move = [&] {
    if (journal != nullptr)
      journal->note(json::Array{platform::path_to_utf8(from), platform::path_to_utf8(target)});
    return platform::rename_no_replace(from, target);
  };
  auto moved = move();
  for (unsigned n = 1; n <= kMaxNumberedNames && is_plain_name(name); ++n) {
    if (moved || !platform::is_name_taken(moved.error()))
      break;
    target = folder / platform::path_from_utf8(numbered_name(name, n));
    moved = move();
  }
  TRY_VOID(moved);
  return target;
}

// Makes `folder` with its missing parents, and adds to `made` (when given)
// those that were missing, parents first, so that an undo can take away
// what the run made and nothing else.
AppResult<void> create_folder(const fs::path& folder, std::vector<std::string>* made) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; made != nullptr && !p.empty(); p = p.parent_path()) {
    if (platform::entry_exists(p))
      break;
    missing.push_back(p);
    if (p == p.parent_path())
      break;
  }
  TRY_VOID(map_error(platform::create_directories(folder), AppError::file_op));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    made->push_back(platform::path_to_utf8(*it));
  return {};
}

}  // namespace

std::string_view type_category(std::string_view path) {
  auto extension = extension_of(path);
  if (!extension)
    return "others";
  std::string lower = to_lower(*extension);
  for (const TypeFolder& kind : kTypeFolders) {
    for (std::string_view known : kind.extensions) {
      if (lower == known)
        return kind.folder;
    }
  }
  return "others";
}

std::string_view size_category(std::uint64_t size) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (size < kMiB)
    return "small";
  if (size < 10 * kMiB)
    return "medium";
  return "large";
}

std::string date_category(std::optional<std::chrono::system_clock::time_point> modified) {
  using namespace std::chrono;
  if (!modified || *modified < system_clock::time_point{})
    return "unknown";
  year_month_day date{floor<days>(*modified)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string numbered_name(std::string_view name, unsigned n) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

AppResult<void> run_classify_move(const ClassifyMove& op, std::span<const FileRef> files,
                                  std::vector<FileOpResult>& results, undo::RunJournal* journal,
                                  std::vector<std::string>* made_folders) {
  fs::path destination = platform::path_from_utf8(op.destination);
  if (!op.destination.empty())
    TRY_VOID(create_folder(destination, made_folders));
  for (const auto& [path, name] : files) {
    FileOpResult result{path, std::nullopt, std::nullopt, std::nullopt};
    detail::Category category = detail::category_of(op, path, path);
    if (!category.folder) {
      result.error = std::move(category.folder).error();
      results.push_back(std::move(result));
      continue;
    }
    fs::path folder = destination / *category.folder;
    TRY_VOID(create_folder(folder, made_folders));
    auto moved = move_without_replacing(platform::path_from_utf8(path), folder, name, journal);
    if (moved) {
      result.new_path = platform::path_to_utf8(*moved);
    } else {
      result.error = moved.error().display();
    }
    results.push_back(std::move(result));
  }
  return {};
}

}  // namespace parvex_lib::fileops
