// The build's update settings, version comparison, and the feed.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "json/json.hpp"
#include "platform/platform.hpp"
#include "update/http.hpp"
#include "update/update.hpp"

// Both come from the build's cache variables of the same names.
#if !defined(PARVEX_UPDATE_FEED_BASE) || !defined(PARVEX_UPDATE_PUBKEY)
#error "the build must define PARVEX_UPDATE_FEED_BASE and PARVEX_UPDATE_PUBKEY"
#endif

namespace parvex_lib::update {
namespace {

using json::Presence;

constexpr std::string_view kFeedPath = "/downloads/parvex/latest.json";
// The last field repeats the limit as text for error messages, so both must change together: 1 <<
// 20 bytes is 1 MiB.
constexpr detail::FetchTarget kFeedTarget{"无法获取升级信息", std::uint64_t{1} << 20, "1 MiB"};
constexpr detail::FetchTarget kPackageTarget{"无法下载升级包", std::uint64_t{512} << 20, "512 MiB"};

// The numeric parts of a dotted version without leading zeros ("01" is
// "1", "0" is ""), so that parts of any length compare without overflow.
std::optional<std::vector<std::string_view>> version_parts(std::string_view v) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    // The empty test refuses "", "1..2" and also a trailing dot: after "1.2." the remaining text
    // is empty, which becomes an empty part.
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // For a part made only of zeros the search gives npos, which min() cuts to the part's length,
    // so "000" becomes empty rather than removing too much.
    part.remove_prefix(std::min(part.find_first_not_of('0'), part.size()));
    parts.push_back(part);
    if (dot == std::string_view::npos)
      return parts;
    v.remove_prefix(dot + 1);
  }
}

// Relies on the parts having no leading zeros: the longer digit string is then the larger number,
// so "10" beats "9" on length alone. At equal length, character order is numeric order, so "12"
// comes before "15".
int compare_parts(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct Feed {
  std::string version;
  std::string notes;
  std::string pub_date;
  // Kept as undecoded JSON so that read_feed() decodes only this platform's entry; a malformed
  // entry for another platform does not spoil the feed.
  json::Value platforms;
};

struct PlatformEntry {
  std::string url;
  std::string signature;
};

json::Result<json::Value> decode_map(const json::Value& v) {
  if (!v.is_object())
    return std::unexpected(json::invalid_type(v, "a map"));
  return v;
}

json::Result<Feed> decode_feed(const json::Value& v) {
  static const json::Field<Feed> fields[] = {
      json::field("version", &Feed::version, json::decode_string),
      json::field("notes", &Feed::notes, json::decode_string, Presence::Optional),
      json::field("pub_date", &Feed::pub_date, json::decode_string, Presence::Optional),
      json::field("platforms", &Feed::platforms, decode_map),
  };
  return json::decode_record<Feed>(v, "struct Feed", fields);
}

json::Result<PlatformEntry> decode_platform_entry(const json::Value& v) {
  static const json::Field<PlatformEntry> fields[] = {
      json::field("url", &PlatformEntry::url, json::decode_string),
      json::field("signature", &PlatformEntry::signature, json::decode_string),
  };
  return json::decode_record<PlatformEntry>(v, "struct PlatformEntry", fields);
}

AppError unreadable_feed(const json::Error& e, std::string_view text) {
  return AppError::message(fmt::format("升级信息无法读取: {}", e.display(text)));
}

std::string feed_address(std::string_view base) {
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  return fmt::format("{}{}", base, kFeedPath);
}

}  // namespace

Settings settings_from_build() {
  Settings s;
  auto overridden = platform::get_env("PARVEX_UPDATE_URL");
  s.feed_base = overridden && !overridden->empty() ? *overridden : PARVEX_UPDATE_FEED_BASE;
  s.public_key = PARVEX_UPDATE_PUBKEY;
  s.current_version = PARVEX_VERSION;
  s.platform_key = platform::update_platform_key();
  return s;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a);
  auto pb = version_parts(b);
  if (!pa || !pb)
    return std::nullopt;
  for (std::size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
    // A missing part becomes an empty view, which is also how version_parts() writes zero. So
    // "1.2" equals "1.2.0", while against "1.2.1" the third pair is "" and "1", and the shorter
    // one makes the result -1.
    std::string_view x = i < pa->size() ? (*pa)[i] : std::string_view{};
    std::string_view y = i < pb->size() ? (*pb)[i] : std::string_view{};
    if (int c = compare_parts(x, y); c != 0)
      return c;
  }
  return 0;
}

AppResult<std::optional<Offer>> read_feed(std::string_view text, const Settings& settings) {
  auto doc = json::parse(text);
  if (!doc)
    return std::unexpected(unreadable_feed(doc.error(), text));
  auto feed = decode_feed(*doc);
  if (!feed)
    return std::unexpected(unreadable_feed(feed.error(), text));
  auto order = compare_versions(feed->version, settings.current_version);
  if (!order)
    return std::unexpected(AppError::message(
        fmt::format("无法比较版本号 {} 与 {}", feed->version, settings.current_version)));
  // Tested before the platform lookup, so a feed that is not newer is a success without an offer
  // even when it has no package for this platform.
  if (*order <= 0)
    return std::optional<Offer>{};
  const json::Value* entry_value = feed->platforms.find(settings.platform_key);
  if (entry_value == nullptr)
    return std::unexpected(AppError::message(
        fmt::format("新版本 {} 没有适用于 {} 的升级包", feed->version, settings.platform_key)));
  auto entry = decode_platform_entry(*entry_value);
  if (!entry)
    return std::unexpected(unreadable_feed(entry.error(), text));
  // The address is passed on as the feed gives it; fetch() decides whether it is allowed once
  // download() runs.
  return Offer{feed->version, feed->notes, entry->url, entry->signature};
}

AppResult<std::optional<Offer>> check(const Settings& settings) {
  std::string text = TRY(detail::fetch(feed_address(settings.feed_base), kFeedTarget, nullptr));
  return read_feed(text, settings);
}

// Returns the bytes as received and does not look at the offer's signature; verify() has to accept
// them before they go to install().
AppResult<std::string> download(const Offer& offer, const DownloadEvents& events) {
  return detail::fetch(offer.url, kPackageTarget, &events);
}

}  // namespace parvex_lib::update
