#include "shell/desktop/desktop.hpp"

#include "diagnostics/diagnostics.hpp"
#include "shell/desktop/window.hpp"
#include "undo/handoff.hpp"

namespace parvex_lib::shell {
namespace {

using desktop::Window;

constexpr std::string_view kTarget = "parvex_lib::shell";
constexpr const char* kTitle = "帕维克 Parvex";
constexpr int kWidth = 1100;
constexpr int kHeight = 720;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;

GdkPixbuf* pixbuf_from_asset(std::string_view name) {
  const Asset* icon = nullptr;
  for (const Asset& a : embedded_icons())
    if (a.path == name)
      icon = &a;
  if (icon == nullptr)
    return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(
      icon->bytes.data(), static_cast<gssize>(icon->bytes.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

void set_window_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (std::string_view name : {"/32x32.png", "/128x128.png", "/128x128@2x.png"})
    if (GdkPixbuf* p = pixbuf_from_asset(name))
      icons = g_list_append(icons, p);
  if (icons == nullptr)
    die("the application icons are missing from the build");
  gtk_window_set_icon_list(window, icons);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// Closing the main window only hides it; the tray's "退出" ends the program.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;
}

GtkWidget* create_main_window(Window& w) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_window_icons(GTK_WINDOW(window));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &w);
  return window;
}

// A second copy of the program asks this one to come forward; the message
// arrives on the listener's thread, the window is reached on the main one.
void bring_forward_on_request(Window& w) {
  w.instance.listen([&w](const std::string& message) {
    on_instance_message(w.state, message, [&w] {
      g_idle_add(
          [](gpointer data) -> gboolean {
            desktop::present(*static_cast<Window*>(data));
            return G_SOURCE_REMOVE;
          },
          &w);
    });
  });
}

// Events come from any thread; the page is reached on the main thread.
void forward_events_to_page(Window& w) {
  w.events.subscribe([&w](const std::string& line) {
    auto* job = new std::pair<Window*, std::string>(&w, line);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<Window*, std::string>> owned(
              static_cast<std::pair<Window*, std::string>*>(data));
          desktop::deliver_event(*owned->first, owned->second);
          return G_SOURCE_REMOVE;
        },
        job, nullptr);
  });
}

}  // namespace

bool desktop_available() {
  // The window program is parvex-window; its windows keep the class
  // "parvex", by which the desktop groups them and finds their launcher.
  g_set_prgname("parvex");
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

std::expected<ShellEnd, std::string> run_desktop(app::SharedState& state,
                                                 platform::SingleInstance& instance) {
  Window w{state, instance, {}, nullptr, nullptr};
  ShellOptions options{Pickers::Native, [&w] {
                         g_idle_add(
                             [](gpointer data) -> gboolean {
                               desktop::quit(*static_cast<Window*>(data), ShellEnd::Relaunch);
                               return G_SOURCE_REMOVE;
                             },
                             &w);
                       }};
  w.ops = std::make_unique<ShellOps>(w.events, std::move(options));
  w.runner = std::make_unique<CommandRunner>(state, w.events, *w.ops);
  w.window = create_main_window(w);
  w.view = desktop::create_web_view(w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  forward_events_to_page(w);
  app::restore_kept_watchers(state, w.events.sink());
  undo::take_handed_over(state.undo);
  desktop::create_tray(w);
  bring_forward_on_request(w);
  gtk_widget_show_all(w.window);
  diagnostics::log(diagnostics::Level::Debug, kTarget, "desktop window shown");
  gtk_main();
  instance.stop_listening();
  // The command in progress finishes before the window goes; queued ones are dropped.
  w.runner.reset();
  gtk_widget_destroy(w.window);
  if (w.tray != nullptr)
    g_object_unref(w.tray);
  return w.end;
}

namespace desktop {

void present(Window& w) {
  gtk_widget_show(w.window);
  gtk_window_present(GTK_WINDOW(w.window));
}

void quit(Window& w, ShellEnd end) {
  w.end = end;
  gtk_main_quit();
}

}  // namespace desktop
}  // namespace parvex_lib::shell
