// The update flow behind the About page: check, download with progress
// events, verify, install over the running executable.

#include "shell/host/host.hpp"
#include "update/update.hpp"

namespace parvex_lib::shell {
namespace {

constexpr std::string_view kProgressEvent = "update-progress";

Reply refuse(std::string text) { return std::unexpected(std::move(text)); }

std::optional<std::string> refusal_in_portable_mode() {
  if (app::portable_dir()) return "绿色版不提供在线升级，下载新版本覆盖即可";
  return std::nullopt;
}

std::string offer_json(const update::Offer& offer) {
  json::Writer w;
  w.begin_object();
  w.key("version");
  w.string(offer.version);
  w.key("current_version");
  w.string(app::kVersion);
  w.key("notes");
  w.string(offer.notes);
  w.end_object();
  return w.take();
}

json::Value progress_payload(std::string_view kind, std::string_view key, json::Value value) {
  json::Object o;
  o.push_back({"event", json::Value(kind)});
  if (!key.empty()) o.push_back({std::string(key), std::move(value)});
  return json::Value(std::move(o));
}

}  // namespace

Reply ShellOps::check_update() {
  if (auto why = refusal_in_portable_mode()) return refuse(*why);
  auto offer = update::check(update::settings_from_build());
  if (!offer) return refuse(offer.error().display());
  std::lock_guard lock(m_mutex);
  m_verified_package.reset();
  if (!*offer) {
    m_offer.reset();
    return "null";
  }
  m_offer = std::make_unique<update::Offer>(std::move(**offer));
  return offer_json(*m_offer);
}

Reply ShellOps::download_update() {
  if (auto why = refusal_in_portable_mode()) return refuse(*why);
  std::optional<update::Offer> offer;
  {
    std::lock_guard lock(m_mutex);
    if (m_offer) offer = *m_offer;
  }
  if (!offer) return refuse("没有可下载的新版本");
  update::DownloadEvents events{
      [this](std::optional<std::uint64_t> length) {
        m_events.emit(kProgressEvent,
                      progress_payload("Started", "content_length",
                                       length ? json::Value(*length) : json::Value()));
      },
      [this](std::uint64_t chunk) {
        m_events.emit(kProgressEvent, progress_payload("Progress", "chunk_length", chunk));
      }};
  auto package = update::download(*offer, events);
  if (!package) return refuse(package.error().display());
  update::Settings settings = update::settings_from_build();
  auto verified = update::verify(*package, offer->signature, settings.public_key, offer->version);
  if (!verified) return refuse(verified.error().display());
  m_events.emit(kProgressEvent, progress_payload("Finished", "", {}));
  std::lock_guard lock(m_mutex);
  m_verified_package = std::move(*package);
  return "null";
}

Reply ShellOps::install_update() {
  if (auto why = refusal_in_portable_mode()) return refuse(*why);
  std::optional<std::string> package;
  {
    std::lock_guard lock(m_mutex);
    package.swap(m_verified_package);
  }
  if (!package) return refuse("没有已下载并验证的升级包");
  auto exe = platform::executable_path();
  if (!exe) return refuse("找不到正在运行的程序文件");
  auto installed = update::install(*package, *exe);
  if (!installed) return refuse(installed.error().display());
  return "null";
}

}  // namespace parvex_lib::shell
