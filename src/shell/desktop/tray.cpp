// The tray icon: "显示主窗口" brings the hidden window back, "退出" ends
// the program. Its icon comes from the user's icon theme.

#include <filesystem>

#include "shell/desktop/window.hpp"

namespace parvex_lib::shell::desktop {
namespace {

constexpr const char* kTooltip = "帕维克 Parvex";
constexpr const char* kIconName = "com.kelm.parvex";

bool write_if_changed(const std::filesystem::path& file, std::string_view bytes) {
  if (auto old = platform::read_file(file); old && *old == bytes)
    return true;
  return platform::create_directories(file.parent_path()) &&
         platform::write_file_replacing(file, bytes);
}

// The icons go into the user's icon theme under the application's name, where
// the tray and the start-with-the-system entry ("Icon=com.kelm.parvex") find
// them. Returns the theme folder.
std::optional<std::filesystem::path> install_theme_icons() {
  auto root = platform::user_data_root();
  if (!root)
    return std::nullopt;
  std::filesystem::path base = *root / "icons";
  const std::pair<std::string_view, std::string_view> sizes[] = {
      {"/32x32.png", "32x32"}, {"/128x128.png", "128x128"}, {"/128x128@2x.png", "256x256"}};
  for (const Asset& a : embedded_icons()) {
    for (auto [asset, folder] : sizes) {
      if (a.path != asset)
        continue;
      auto file = base / "hicolor" / folder / "apps" / (std::string(kIconName) + ".png");
      if (!write_if_changed(file, a.bytes))
        return std::nullopt;
    }
  }
  return base;
}

GtkWidget* add_item(GtkWidget* menu, const char* label, const char* id, GCallback on_activate,
                    Window& w) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_object_set_data(G_OBJECT(item), "parvex-id", const_cast<char*>(id));
  g_signal_connect(item, "activate", on_activate, &w);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void on_show(GtkMenuItem*, gpointer data) {
  present(*static_cast<Window*>(data));
}

void on_quit(GtkMenuItem*, gpointer data) {
  quit(*static_cast<Window*>(data), ShellEnd::Quit);
}

}  // namespace

void create_tray(Window& w) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = add_item(menu, "显示主窗口", "show", G_CALLBACK(on_show), w);
  add_item(menu, "退出", "quit", G_CALLBACK(on_quit), w);
  gtk_widget_show_all(menu);
  auto folder = install_theme_icons();
  w.tray = app_indicator_new(kIconName, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (folder)
    app_indicator_set_icon_theme_path(w.tray, folder->c_str());
  app_indicator_set_title(w.tray, kTooltip);
  app_indicator_set_status(w.tray, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(w.tray, GTK_MENU(menu));
  // A middle click (where the tray supports it) brings the window back.
  app_indicator_set_secondary_activate_target(w.tray, show);
  w.tray_menu = menu;
}

}  // namespace parvex_lib::shell::desktop
