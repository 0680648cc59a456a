// The About page's update operations: the updater's steps, with its
// progress sent as "update-progress" events.

#include "shell/host/host.hpp"
#include "update/update.hpp"

namespace parvex_lib::shell {
namespace {

constexpr std::string_view kProgressEvent = "update-progress";

Reply refuse(const AppError& error) {
  return std::unexpected(error.display());
}

std::string offer_json(const update::Offer& offer) {
  json::Writer w;
  w.begin_object();
  w.member("version", offer.version);
  w.member("current_version", app::kVersion);
  w.member("notes", offer.notes);
  w.end_object();
  return w.take();
}

// Builds the payload of one progress event, such as {"event":"Progress","chunk_length":4096};
// event_json() later wraps it under the outer name "update-progress". An empty key leaves the
// second member out, as "Finished" needs.
json::Value progress_payload(std::string_view kind, std::string_view key, json::Value value) {
  json::Object o;
  o.push_back({"event", json::Value(kind)});
  if (!key.empty())
    o.push_back({std::string(key), std::move(value)});
  return json::Value(std::move(o));
}

}  // namespace

// The outer test is for a failed check, the inner one for whether there is an offer: a check that
// works but finds none answers "null", not an error.
Reply ShellOps::check_update() {
  auto offer = m_updater->check();
  if (!offer)
    return refuse(offer.error());
  return *offer ? offer_json(**offer) : "null";
}

// Progress events go out while the call is still running, so they precede its reply. After a
// failure there is no "Finished"; the error reply ends the sequence.
Reply ShellOps::download_update() {
  update::DownloadEvents events{
      [this](std::optional<std::uint64_t> length) {
        m_events.emit(kProgressEvent,
                      progress_payload("Started", "content_length",
                                       length ? json::Value(*length) : json::Value()));
      },
      [this](std::uint64_t chunk) {
        m_events.emit(kProgressEvent, progress_payload("Progress", "chunk_length", chunk));
      }};
  if (auto downloaded = m_updater->download(events); !downloaded)
    return refuse(downloaded.error());
  m_events.emit(kProgressEvent, progress_payload("Finished", "", {}));
  return "null";
}

Reply ShellOps::install_update() {
  if (auto installed = m_updater->install(); !installed)
    return refuse(installed.error());
  return "null";
}

}  // namespace parvex_lib::shell
