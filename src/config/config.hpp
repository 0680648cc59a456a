#pragma once

// The settings store: one AppConfig in "config.json" in the data folder.
//
// load_config() reads the file once at start-up and falls back to the
// defaults, as a whole, when the file is missing, unreadable, not UTF-8 or
// not a valid AppConfig. save_config() writes the file first and replaces
// the live record only when the write succeeded.
//
// Only "language" is used by the core; everything else is stored for the
// interface and handed back unchanged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"

namespace parvex_lib::config {

struct GeneralConfig {
  std::string theme = "dark";
  std::string language = "zh-CN";
  bool auto_start = false;
};

struct RuleConfig {
  std::string rule_type;
  json::Value params;  // stored unchanged
  bool enabled = false;
};

struct RuleChainConfig {
  std::vector<RuleConfig> rules;
};

struct ImageConfig {
  std::uint32_t quality = 85;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  std::string format = "jpeg";
  bool strip_exif = true;
};

struct AppConfig {
  GeneralConfig general;
  RuleChainConfig rules;
  ImageConfig image;
};

using AppState = Guarded<AppConfig>;

// Decodes an AppConfig: every member required except "max_width" and
// "max_height"; unknown members skipped; duplicates and wrong types fail.
json::Result<AppConfig> decode_app_config(const json::Value& v);

// Writes the record, members in their documented order ("params" with its
// object keys sorted).
void write_app_config(json::Writer& w, const AppConfig& config);

// The file's text: the two-space indented layout, no final line break.
std::string config_file_text(const AppConfig& config);

// The settings in `file`, or the defaults when it cannot be used. Never
// fails and never touches the file.
AppConfig load_config(const std::filesystem::path& file);

// A copy of the live record.
AppConfig get_config(AppState& state);

// Creates the file's folder if needed, writes the file (through a temporary
// file, so a failed write leaves the old settings intact), then replaces
// the live record. Fails with the system's error text as a message.
AppResult<void> save_config(AppState& state, const std::filesystem::path& file, AppConfig config);

}  // namespace parvex_lib::config
