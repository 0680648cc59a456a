#pragma once

// What the file operations' run and their preview share; not for other
// modules.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fileops/fileops.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::fileops::detail {

// How many numbered names a move tries before it gives up.
inline constexpr unsigned kMaxNumberedNames = 10000;

// The category folder of one file, below the destination (one name, or
// several nested), or why its date format gives none that can be used.
struct Category {
  std::expected<std::filesystem::path, std::string> folder;
  bool no_date_taken = false;  // sorted by "taken" without a date taken
};

// The category folder for the file at `path`; its size and dates are read
// from `content` (where the file's content lies now: `path` itself in a
// run).
Category category_of(const ClassifyMove& op, std::string_view path, std::string_view content);

// A name that can be numbered: one plain component.
bool is_plain_name(std::string_view name);

// Whether `from` already is `to`, so that there is nothing to move.
bool is_same_place(const std::filesystem::path& from, const std::filesystem::path& to);

inline constexpr std::string_view kHiddenUnsupported = "此平台不支持隐藏属性";
inline constexpr std::string_view kCreationUnsupported = "此平台不支持修改创建日期";

// A date the operation asks for: the instant, or the message for a text
// that cannot be read.
using DateRequest = std::expected<std::chrono::system_clock::time_point, std::string>;

// What a ModifyAttributes changes, worked out once for all files.
struct AttributePlan {
  std::optional<DateRequest> modified;
  std::optional<DateRequest> created;
  std::optional<platform::AttributeChange> read_only;
  std::optional<platform::AttributeChange> hidden;
};

AttributePlan plan_of(const ModifyAttributes& op);

// Refuses a classify_move whose destination is empty or relative: such a
// sort would move the user's files to wherever the program happens to run.
AppResult<void> check_destinations(std::span<const FileOp> ops);

}  // namespace parvex_lib::fileops::detail
