// The desktop window on a real X server (Xvfb) with a real session bus: the
// page reaches the program through the bridge, closing the window hides it,
// the tray menu brings it back and quits, and a second start brings the
// running window forward instead of starting another copy.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "image/codec.hpp"
#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

// Xlib's macros (None, Bool, Status...) must come after every other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parvex_test::ParvexProcess;

constexpr const char* kTitle = "帕维克 Parvex";
constexpr const char* kTrayPath = "/org/ayatana/NotificationItem/com_kelm_parvex";

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done())
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::string read_logs(const fs::path& data_dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data_dir / "logs", ec))
    all += parvex_test::read_text(e.path());
  return all;
}

// An X server of our own. It picks a free display number itself and says
// which; a stale lock file left by a killed server does not stop it.
class XServer {
 public:
  XServer()
      : m_process({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                  "/usr/bin/Xvfb") {
    std::string number = m_process.read_line();
    if (number.empty())
      return;
    m_name = ":" + number;
    wait_until([&] { return (m_display = XOpenDisplay(m_name.c_str())) != nullptr; }, 10s);
  }
  ~XServer() {
    if (m_display)
      XCloseDisplay(m_display);
    // Ended this way the server removes its lock file and socket.
    m_process.send_signal(SIGTERM);
    m_process.wait();
  }
  Display* display() const { return m_display; }
  const std::string& name() const { return m_name; }

 private:
  ParvexProcess m_process;
  std::string m_name;
  Display* m_display = nullptr;
};

// A session bus of our own, where the tray publishes its menu.
class SessionBus {
 public:
  SessionBus()
      : m_process({"--session", "--nofork", "--print-address=1"}, {}, "/usr/bin/dbus-daemon"),
        m_address(m_process.read_line()) {
    m_connection = g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~SessionBus() {
    if (m_connection)
      g_object_unref(m_connection);
  }
  const std::string& address() const { return m_address; }

  GVariant* call(const std::string& dest, const char* path, const char* interface,
                 const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(m_connection, dest.c_str(), path, interface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  // A call that expects no reply; true once it has left.
  bool send(const std::string& dest, const char* path, const char* interface, const char* method,
            GVariant* args) {
    g_dbus_connection_call(m_connection, dest.c_str(), path, interface, method, args, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
  }

  // The unique bus name of the connection that process `pid` made and that
  // publishes the tray icon.
  std::string tray_owner(int pid) {
    GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", nullptr);
    std::string found;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    const char* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name) && found.empty()) {
      if (name[0] != ':' || !owned_by(name, pid))
        continue;
      if (GVariant* title = call(name, kTrayPath, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"))) {
        found = name;
        g_variant_unref(title);
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
  }

 private:
  bool owned_by(const char* name, int pid) {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", name));
    if (r == nullptr)
      return false;
    guint32 owner = 0;
    g_variant_get(r, "(u)", &owner);
    g_variant_unref(r);
    return static_cast<int>(owner) == pid;
  }

  ParvexProcess m_process;
  std::string m_address;
  GDBusConnection* m_connection = nullptr;
};

std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom name_atom = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, name_atom, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

bool is_program_window(Display* d, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint))
    return false;
  bool ours = hint.res_name != nullptr && std::string(hint.res_name) == "parvex";
  XFree(hint.res_name);
  XFree(hint.res_class);
  return ours;
}

// The program's top-level windows with this title (the tray's own small
// window, where the tray falls back to one, has another class).
std::vector<Window> windows_titled(Display* d, const std::string& title) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> found;
  XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i)
    if (window_title(d, children[i]) == title && is_program_window(d, children[i]))
      found.push_back(children[i]);
  if (children)
    XFree(children);
  return found;
}

bool is_viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// What a window manager sends when the user clicks the close button.
void request_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// The whole screen; empty when it cannot be read.
parvex_lib::image::Raster screen_image(Display* d) {
  XWindowAttributes root{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &root);
  XImage* shot = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(root.width),
                           static_cast<unsigned>(root.height), AllPlanes, ZPixmap);
  if (shot == nullptr)
    return {};
  using parvex_lib::image::Layout;
  auto img = parvex_lib::image::Raster::make(Layout::Rgb8, static_cast<std::uint32_t>(root.width),
                                             static_cast<std::uint32_t>(root.height));
  for (int y = 0; y < root.height; ++y) {
    std::uint8_t* row = img.row8(static_cast<std::uint32_t>(y));
    for (int x = 0; x < root.width; ++x) {
      unsigned long p = XGetPixel(shot, x, y);
      row[3 * x] = static_cast<std::uint8_t>(p >> 16);
      row[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(p);
    }
  }
  XDestroyImage(shot);
  return img;
}

// Whether the screen shows a drawn page: its text, smoothed, gives many
// colours, where an empty window on the bare screen gives one or two.
bool shows_a_drawn_page(Display* d) {
  parvex_lib::image::Raster shot = screen_image(d);
  std::set<std::uint32_t> colours;
  for (std::uint32_t y = 0; y < shot.height() && colours.size() <= 32; ++y) {
    const std::uint8_t* row = shot.row8(y);
    for (std::uint32_t x = 0; x < shot.width(); ++x)
      colours.insert(row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]);
  }
  return colours.size() > 32;
}

void save_screenshot(Display* d, const fs::path& file) {
  parvex_lib::image::Raster shot = screen_image(d);
  ASSERT_FALSE(shot.empty());
  auto png = parvex_lib::image::encode_png(shot);
  ASSERT_TRUE(png.has_value());
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << *png;
}

// Activates the tray menu entry with this label over the menu's bus protocol,
// as a panel does when the user clicks it; what went wrong, or "" once the
// click is sent. The click expects no reply: after "退出" the program may end
// before its reply leaves, so the caller checks what the click did instead.
std::string click_tray_entry(SessionBus& bus, const std::string& owner, const std::string& label) {
  std::string menu_path = std::string(kTrayPath) + "/Menu";
  GVariant* layout = bus.call(owner, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (layout == nullptr)
    return "the tray menu's layout could not be read";
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  int id = -1;
  for (gsize i = 0; i < g_variant_n_children(children) && id < 0; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    gint32 item_id = 0;
    GVariant* props = nullptr;
    g_variant_get(item, "(i@a{sv}@av)", &item_id, &props, nullptr);
    const char* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text) && label == text)
      id = item_id;
    g_variant_unref(props);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  if (id < 0)
    return "the tray menu has no entry " + label;
  if (!bus.send(owner, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)))
    return "the click on " + label + " was not sent";
  return "";
}

TEST(DesktopWindow, BridgeHideShowSecondStartAndQuitFromTheTray) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/dbus-daemon"))
    GTEST_SKIP() << "Xvfb and dbus-daemon are installed by scripts/setup";
  XServer x;
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  SessionBus bus;
  parvex_test::TempDir tmp;
  fs::path data = tmp.path() / "data";
  parvex_test::EnvChanges env{{"DISPLAY", x.name()},
                              {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                              {"PARVEX_LOG", "parvex_lib=debug"},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"XDG_DATA_HOME", (tmp.path() / "share").string()},
                              // The test bus has no accessibility service; without the
                              // bridge the toolkit does not go looking for one.
                              {"NO_AT_BRIDGE", "1"},
                              // In the sanitizer build: the toolkit's own leaks are not ours.
                              {"LSAN_OPTIONS", "suppressions=" PARVEX_DESKTOP_LSAN_SUPPRESSIONS}};
  ParvexProcess app({"--data-dir", data.string()}, env);

  // The page asks for the settings first and makes its next call only once
  // that answer has reached it: both calls in order prove the round trip.
  ASSERT_TRUE(wait_until([&] {
    std::string log = read_logs(data);
    auto config = log.find("page call get_config");
    return config != std::string::npos && log.find("page call ", config + 1) != std::string::npos;
  })) << read_logs(data);
  std::vector<Window> windows;
  ASSERT_TRUE(wait_until([&] {
    windows = windows_titled(x.display(), kTitle);
    return windows.size() == 1 && is_viewable(x.display(), windows[0]);
  }));
  EXPECT_TRUE(wait_until([&] { return shows_a_drawn_page(x.display()); }))
      << "the window shows no page";
  save_screenshot(x.display(), fs::path(PARVEX_ARTIFACTS_DIR) / "desktop-window.png");

  request_close(x.display(), windows[0]);
  ASSERT_TRUE(wait_until([&] { return !is_viewable(x.display(), windows[0]); }));
  EXPECT_TRUE(app.running()) << "closing the window must not end the program";

  EXPECT_TRUE(fs::exists(tmp.path() / "share/icons/hicolor/128x128/apps/com.kelm.parvex.png"));
  std::string owner = bus.tray_owner(app.pid());
  ASSERT_FALSE(owner.empty()) << "the tray icon is not on the session bus";
  ASSERT_EQ(click_tray_entry(bus, owner, "显示主窗口"), "");
  ASSERT_TRUE(wait_until([&] { return is_viewable(x.display(), windows[0]); }));

  // A second start with the same data folder brings the window forward and ends.
  request_close(x.display(), windows[0]);
  ASSERT_TRUE(wait_until([&] { return !is_viewable(x.display(), windows[0]); }));
  auto second = parvex_test::run_parvex({"--data-dir", data.string()}, env);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(wait_until([&] { return is_viewable(x.display(), windows[0]); }));
  EXPECT_EQ(windows_titled(x.display(), kTitle).size(), 1u);

  ASSERT_EQ(click_tray_entry(bus, owner, "退出"), "");
  EXPECT_EQ(app.wait(), 0) << app.error_output();
  EXPECT_NE(read_logs(data).find("Parvex exited"), std::string::npos);
}

}  // namespace
