/*
 * Reads, writes and holds the settings record. Decoding is nested: each struct has a table of
 * fields that json::decode_record works through, and decode_app_config joins the tables.
 * load_config takes a file through reading, a UTF-8 check, parsing and decoding; save_config goes
 * the other way and updates the live record last. The key names stand both in the decoder tables
 * and in write_app_config, so they must be changed together, or a saved file no longer decodes and
 * the next load gives the defaults.
 */
#include "config/config.hpp"

#include <span>

#include "platform/platform.hpp"

namespace parvex_lib::config {
namespace {

using json::Presence;

json::Result<std::optional<std::uint32_t>> decode_optional_u32(const json::Value& v) {
  return json::decode_optional<std::uint32_t>(v, json::decode_u32);
}

// Accepts any JSON value and copies it, so a rule's params cannot make the settings fail to
// decode, whatever their shape.
json::Result<json::Value> decode_any(const json::Value& v) {
  return v;
}

// The table is static, so it is built once, on the first call. Any string passes as theme or
// language.
json::Result<GeneralConfig> decode_general(const json::Value& v) {
  static const json::Field<GeneralConfig> fields[] = {
      json::field("theme", &GeneralConfig::theme, json::decode_string),
      json::field("language", &GeneralConfig::language, json::decode_string),
      json::field("auto_start", &GeneralConfig::auto_start, json::decode_bool),
  };
  return json::decode_record<GeneralConfig>(v, "struct GeneralConfig", fields);
}

json::Result<RuleConfig> decode_rule_config(const json::Value& v) {
  static const json::Field<RuleConfig> fields[] = {
      json::field("rule_type", &RuleConfig::rule_type, json::decode_string),
      json::field("params", &RuleConfig::params, decode_any),
      json::field("enabled", &RuleConfig::enabled, json::decode_bool),
  };
  return json::decode_record<RuleConfig>(v, "struct RuleConfig", fields);
}

json::Result<std::vector<RuleConfig>> decode_rule_list(const json::Value& v) {
  return json::decode_array<RuleConfig>(v, decode_rule_config);
}

// The chain is an object with a single key, not a bare array, so in the full document the list
// sits two levels deep: {"rules": {"rules": [...]}}.
json::Result<RuleChainConfig> decode_rule_chain(const json::Value& v) {
  static const json::Field<RuleChainConfig> fields[] = {
      json::field("rules", &RuleChainConfig::rules, decode_rule_list),
  };
  return json::decode_record<RuleChainConfig>(v, "struct RuleChainConfig", fields);
}

// Only the two size limits may be absent. The defaults in ImageConfig do not stand in for a
// missing quality, format or strip_exif; leaving one out fails the whole record.
json::Result<ImageConfig> decode_image(const json::Value& v) {
  static const json::Field<ImageConfig> fields[] = {
      json::field("quality", &ImageConfig::quality, json::decode_u32),
      json::field("max_width", &ImageConfig::max_width, decode_optional_u32, Presence::Optional),
      json::field("max_height", &ImageConfig::max_height, decode_optional_u32, Presence::Optional),
      json::field("format", &ImageConfig::format, json::decode_string),
      json::field("strip_exif", &ImageConfig::strip_exif, json::decode_bool),
  };
  return json::decode_record<ImageConfig>(v, "struct ImageConfig", fields);
}

}  // namespace

json::Result<AppConfig> decode_app_config(const json::Value& v) {
  static const json::Field<AppConfig> fields[] = {
      json::field("general", &AppConfig::general, decode_general),
      json::field("rules", &AppConfig::rules, decode_rule_chain),
      json::field("image", &AppConfig::image, decode_image),
  };
  return json::decode_record<AppConfig>(v, "struct AppConfig", fields);
}

void write_app_config(json::Writer& w, const AppConfig& c) {
  w.begin_object();
  w.key("general");
  w.begin_object();
  w.member("theme", c.general.theme);
  w.member("language", c.general.language);
  w.member("auto_start", c.general.auto_start);
  w.end_object();

  w.key("rules");
  w.begin_object();
  w.key("rules");
  w.begin_array();
  for (const RuleConfig& rule : c.rules.rules) {
    w.begin_object();
    w.member("rule_type", rule.rule_type);
    w.key("params");
    // Sorting makes the text independent of the order in which the keys arrived: {"b": 1, "a": 2}
    // is written with "a" first.
    w.value_sorted(rule.params);
    w.member("enabled", rule.enabled);
    w.end_object();
  }
  w.end_array();
  w.end_object();

  w.key("image");
  w.begin_object();
  w.member("quality", std::uint64_t{c.image.quality});
  w.member("max_width", c.image.max_width);
  w.member("max_height", c.image.max_height);
  w.member("format", c.image.format);
  w.member("strip_exif", c.image.strip_exif);
  w.end_object();
  w.end_object();
}

std::string config_file_text(const AppConfig& config) {
  json::Writer w(json::Layout::Indented);
  write_app_config(w, config);
  return w.take();
}

// Each stage that fails returns a default AppConfig, never a partly filled one. A file that says
// "light" but lacks "strip_exif" therefore loads with the theme "dark".
AppConfig load_config(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  // The test for a failed read must stand first, because *text is valid only after a successful
  // one.
  if (!text || !platform::is_valid_utf8(*text))
    return AppConfig{};
  auto doc = json::parse(*text);
  if (!doc)
    return AppConfig{};
  auto config = decode_app_config(*doc);
  if (!config)
    return AppConfig{};
  return std::move(*config);
}

// The lock lasts until the copy is complete and is released on return, so callers can use the
// result without locking.
AppConfig get_config(AppState& state) {
  return *state.lock();
}

AppResult<void> save_config(AppState& state, const std::filesystem::path& file, AppConfig config) {
  // A bare file name such as "config.json" has no parent path, so there is no folder to create.
  if (file.has_parent_path())
    TRY_VOID(map_error(platform::create_directories(file.parent_path()), AppError::message));
  // A failed write returns here, before the live record changes, so memory and file keep the old
  // settings. The text must also be made before config is moved from below.
  TRY_VOID(
      map_error(platform::write_file_replacing(file, config_file_text(config)), AppError::message));
  *state.lock() = std::move(config);
  return {};
}

}  // namespace parvex_lib::config
