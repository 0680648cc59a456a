#pragma once

// Self-update from a signed feed.
//
//   update::Settings s = update::settings_from_build();   // feed base, key, version
//   auto offer = update::check(s);                         // newer version or nullopt
//   auto bytes = update::download(**offer, s, on_chunk);   // with progress callbacks
//   TRY_VOID(update::verify(*bytes, offer->signature, s.public_key, offer->version));
//   TRY_VOID(update::install(*bytes, *platform::executable_path()));
//
// The About page goes through update::Updater, which keeps the steps in
// order: it remembers the offer of the last check and the package of the
// last verified download, and installs only that package.
//
// The feed is "<base>/downloads/parvex/latest.json":
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<.minisig text>"}}}
//
// A package is accepted only when its Minisign signature is a prehashed
// ("ED") Ed25519 signature by the configured key (key id checked), the
// global signature over the trusted comment verifies too, and the trusted
// comment names the version being installed as a field "version:<v>".
// Addresses must be https; plain http is allowed only to the loopback
// address, for tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/base.hpp"

namespace parvex_lib::update {

struct Settings {
  std::string feed_base;        // "https://host" (no trailing slash needed)
  std::string public_key;       // Base64 of the two-line minisign public key file (152 chars)
  std::string current_version;  // "1.1.0"
  std::string platform_key;     // "linux-x86_64"
};

// The build's settings (the build options PARVEX_UPDATE_FEED_BASE and
// PARVEX_UPDATE_PUBKEY, the program's version, this platform's key); a
// non-empty environment variable PARVEX_UPDATE_URL replaces the feed base.
Settings settings_from_build();

struct Offer {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // the .minisig file's text
};

// Compares dotted numeric versions ("1.10.0" > "1.9.2"): -1, 0 or 1 as `a`
// is older than, equal to or newer than `b`; missing parts count as 0, and
// parts may be longer than any integer type. nullopt when either is not
// such a version ("1.2.0-beta", "v1.2", "1..2", "").
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads the text of a feed for `settings`' version and platform: nullopt
// when it offers no version newer than the current one; an error when the
// text is not a feed, a version is not a dotted number, or a newer version
// has no package for this platform.
AppResult<std::optional<Offer>> read_feed(std::string_view text, const Settings& settings);

// Fetches the feed and reads it as read_feed() does; an error also when it
// cannot be fetched (an address that is neither https nor loopback http is
// refused before any connection is made).
AppResult<std::optional<Offer>> check(const Settings& settings);

// Called once with the total length (when the server gives it) and then
// once per received chunk with that chunk's length.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
};

// Downloads the package into memory. Fails when the address is refused (as
// for check()), the server answers with an HTTP error status, the transfer
// stalls or breaks, or the package is larger than 512 MiB.
AppResult<std::string> download(const Offer& offer, const DownloadEvents& events);

// Checks `package` against the minisign signature text with the Base64
// public key, and that the trusted comment names `version`. Every refusal
// has its own message; an empty key (a build without one) refuses all.
AppResult<void> verify(std::string_view package, std::string_view signature,
                       std::string_view public_key, std::string_view version);

// Replaces `executable` with `package` atomically: written beside it to a
// temporary file with the old file's permissions, flushed, then renamed
// over it. On failure the old executable is untouched.
AppResult<void> install(std::string_view package, const std::filesystem::path& executable);

// The check → download and verify → install sequence, with what it keeps
// between the steps. Safe to call from several threads; a step that fails
// leaves what an earlier step kept, except that a new check forgets the
// downloaded package.
class Updater {
 public:
  // `executable` is the running program's file (nullopt when the system
  // does not say). A portable copy refuses every step: it is updated by
  // unpacking a new version over it.
  Updater(Settings settings, std::optional<std::filesystem::path> executable, bool portable);

  // Looks for a newer version and remembers it (or that there is none).
  AppResult<std::optional<Offer>> check();

  // Downloads the remembered offer and verifies it; only a verified
  // package is kept for install().
  AppResult<void> download(const DownloadEvents& events);

  // Installs the kept package over the executable; the package is used
  // once, whether or not the install succeeds.
  AppResult<void> install();

 private:
  AppResult<void> refuse_when_portable() const;

  Settings m_settings;
  std::optional<std::filesystem::path> m_executable;
  bool m_portable;
  std::mutex m_mutex;
  std::optional<Offer> m_offer;
  std::optional<std::string> m_verified_package;
};

}  // namespace parvex_lib::update
