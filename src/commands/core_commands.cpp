// Bodies of the commands of the core itself: settings, data locations,
// file intake, the undo history and the diagnostics report.

#include "app/app.hpp"
#include "commands/detail.hpp"
#include "config/config.hpp"
#include "intake/intake.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::commands::detail {

// config::get_config hands back a copy, so the JSON is built without holding the lock on the live
// settings.
Reply get_config(Context& ctx) {
  json::Writer w;
  config::write_app_config(w, config::get_config(ctx.state.app));
  return w.take();
}

// The whole record is replaced, not merged with the live one: an optional member left out of the
// call, such as max_width, ends up unset. An argument that does not decode fails before this body
// runs, so only a failed save gets to the error branch.
Reply save_config(Context& ctx, config::AppConfig settings) {
  auto saved =
      config::save_config(ctx.state.app, app::data_file_path("config.json"), std::move(settings));
  if (!saved)
    return failure(saved.error());
  return kNull;
}

// The bare words true and false are already complete JSON, so no Writer is needed.
Reply is_portable_mode(Context&) {
  return std::string(app::portable_dir() ? "true" : "false");
}

Reply add_files(Context&, std::vector<std::string> paths) {
  return string_list_json(intake::add_files(paths));
}

Reply scan_folder(Context&, std::string folder) {
  return string_list_json(intake::scan_folder(folder));
}

// Builds one object per entry of intake::stat_files. All four keys are written each time; a time
// that is not known becomes null instead of a missing key.
Reply stat_files(Context&, std::vector<std::string> paths) {
  json::Writer w;
  w.begin_array();
  for (const intake::FileFacts& f : intake::stat_files(paths)) {
    w.begin_object();
    w.member("path", f.path);
    w.member("size", f.size);
    // Milliseconds since 1970 (UTC): what the page's Date takes.
    w.key("modified");
    // The cast drops what lies below a millisecond: 1.9996 seconds after the epoch is written as
    // 1999.
    if (f.modified)
      w.number(static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(f.modified->time_since_epoch())
              .count()));
    else
      w.null();
    // The camera's wall-clock time, in no zone: "2024-03-15T14:05:09".
    w.key("taken");
    if (f.taken)
      w.string(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", f.taken->year, f.taken->month,
                           f.taken->day, f.taken->hour, f.taken->minute, f.taken->second));
    else
      w.null();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Reply list_undo(Context& ctx) {
  json::Writer w;
  w.begin_array();
  for (const undo::UndoSummary& s : undo::list_undo(ctx.state.undo))
    undo::write_summary(w, s);
  w.end_array();
  return w.take();
}

Reply undo_operation(Context& ctx, std::string id) {
  auto done = undo::undo_operation(ctx.state.undo, id);
  if (!done)
    return failure(done.error());
  return kNull;
}

// The error check must come before *details is read, since a failed result holds no value.
Reply undo_details(Context& ctx, std::string id) {
  auto details = undo::undo_details(ctx.state.undo, id);
  if (!details)
    return failure(details.error());
  json::Writer w;
  undo::write_details(w, *details);
  return w.take();
}

Reply clear_undo(Context& ctx) {
  undo::clear_undo(ctx.state.undo);
  return kNull;
}

// The report is plain text with line breaks, so it goes out as one JSON string with those breaks
// escaped. With no entries in the buffer the reply is an empty string, not null.
Reply export_diagnostics(Context& ctx) {
  json::Writer w;
  w.string(diagnostics::export_diagnostics(ctx.state.diagnostics));
  return w.take();
}

}  // namespace parvex_lib::commands::detail
