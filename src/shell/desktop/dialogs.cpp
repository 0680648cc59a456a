// The native open and save dialogs. A file picked here may then be read or
// written by the page as text (importing and exporting recipes); no other
// file can be.

#include "json/json.hpp"
#include "platform/platform.hpp"
#include "shell/desktop/window.hpp"

namespace parvex_lib::shell::desktop {
namespace {

// An absent key and a value of another type both read as false, so "multiple": 1 counts as off.
bool flag(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// Gives the fallback for an absent key and also for a value that is not a string, so callers never
// have to handle a wrong type.
std::string text_or(const json::Value& args, std::string_view key, std::string fallback) {
  const json::Value* v = args.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : fallback;
}

// "filters": [{"name": "JSON", "extensions": ["json"]}]
void add_filters(GtkFileChooser* chooser, const json::Value& args) {
  const json::Value* filters = args.find("filters");
  if (filters == nullptr || !filters->is_array())
    return;
  for (const json::Value& f : filters->as_array()) {
    const json::Value* extensions = f.find("extensions");
    if (extensions == nullptr || !extensions->is_array())
      continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
    for (const json::Value& e : extensions->as_array())
      if (e.is_string())
        gtk_file_filter_add_pattern(filter, ("*." + e.as_string()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// GTK hands over both the list and each name in it. Each name is copied before it is freed, and
// g_slist_free then releases only the links.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f != nullptr; f = f->next) {
    paths.push_back(platform::lossy_utf8(static_cast<char*>(f->data)));
    g_free(f->data);
  }
  g_slist_free(files);
  return paths;
}

std::vector<std::string> run_chooser(Window& w, GtkFileChooserAction action,
                                     const json::Value& args, const char* accept) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      text_or(args, "title", "").c_str(), GTK_WINDOW(w.window), action, accept, "取消");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, flag(args, "multiple"));
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_current_name(chooser, text_or(args, "default_name", "").c_str());
  std::vector<std::string> paths;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
    paths = chosen_paths(chooser);
  g_object_unref(dialog);
  return paths;
}

std::string paths_reply(const std::vector<std::string>& paths, bool multiple) {
  if (paths.empty())
    return "null";
  json::Writer out;
  if (!multiple) {
    out.string(paths.front());
    return out.take();
  }
  out.begin_array();
  for (const std::string& p : paths)
    out.string(p);
  out.end_array();
  return out.take();
}

}  // namespace

// shell:open_dialog {"directory", "multiple", "title", "filters"} → null,
// a path, or a list of paths when "multiple";
// shell:save_dialog {"title", "default_name", "filters"} → null or a path.
std::optional<Reply> run_dialog(Window& w, std::string_view name, const json::Value& args) {
  bool is_open = name == "shell:open_dialog";
  if (!is_open && name != "shell:save_dialog")
    return std::nullopt;
  GtkFileChooserAction action = !is_open                  ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : flag(args, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::vector<std::string> paths = run_chooser(w, action, args, is_open ? "打开" : "保存");
  w.ops->allow_paths(paths);
  return paths_reply(paths, is_open && flag(args, "multiple"));
}

}  // namespace parvex_lib::shell::desktop
