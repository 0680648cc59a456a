// The desktop program on Windows: browser mode's page in an app window of
// Microsoft Edge, with the tray icon that keeps the program running when
// that window is closed. The page is the browser one (in-page pickers);
// a shell on an embedded web view could take this file's place without
// touching the page or the core.

#include <fmt/format.h>

#include <filesystem>

#include "diagnostics/diagnostics.hpp"
#include "shell/desktop/app_window_windows.hpp"
#include "shell/desktop/desktop.hpp"
#include "shell/desktop/tray_windows.hpp"
#include "shell/http/serve.hpp"

namespace parvex_lib::shell {
namespace {

namespace fs = std::filesystem;
using desktop::AppWindows;
using desktop::Tray;

constexpr std::string_view kTarget = "parvex_lib::shell";
constexpr std::string_view kNoBrowserNotice =
    "未找到 Microsoft Edge，已在默认浏览器中打开 Parvex。";

class DesktopShell {
 public:
  DesktopShell(app::SharedState& state, platform::SingleInstance& instance)
      : m_state(state), m_instance(instance) {}

  std::expected<ShellEnd, std::string> run();

 private:
  void show();
  void open_window();
  void open_in_default_browser();

  app::SharedState& m_state;
  platform::SingleInstance& m_instance;
  fs::path m_profile;
  std::optional<fs::path> m_browser;
  AppWindows m_windows;
  std::unique_ptr<Tray> m_tray;
  std::unique_ptr<PageServer> m_server;
  bool m_told_no_browser = false;
};

// The window the user closed is opened again; an open one comes forward.
void DesktopShell::show() {
  if (!m_windows.bring_forward())
    open_window();
}

void DesktopShell::open_window() {
  if (m_browser) {
    auto opened =
        m_windows.open(*m_browser, desktop::app_window_arguments(m_server->address(), m_profile));
    if (opened)
      return;
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     fmt::format("cannot start {}: {}", platform::path_to_utf8(*m_browser),
                                 opened.error().display()));
  }
  open_in_default_browser();
}

void DesktopShell::open_in_default_browser() {
  if (auto opened = platform::open_address(m_server->address()); !opened) {
    diagnostics::log(diagnostics::Level::Error, kTarget,
                     fmt::format("cannot open a browser: {}", opened.error().display()));
    return;
  }
  if (!m_told_no_browser)
    m_tray->show_notice(kNoBrowserNotice);
  m_told_no_browser = true;
}

std::expected<ShellEnd, std::string> DesktopShell::run() {
  auto data = app::data_dir();
  if (!data)
    return std::unexpected(data.error().display());
  // The app window's browser profile: data\webview, beside the settings.
  m_profile = *data / "webview";
  if (auto made = platform::create_directories(m_profile); !made)
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     fmt::format("cannot create {}: {}", platform::path_to_utf8(m_profile),
                                 made.error().display()));
  m_browser = desktop::find_app_browser();
  m_tray = TRY(Tray::create({.show = [this] { show(); }, .quit = [this] { m_tray->end_loop(); }}));
  // An installed update asks for a relaunch from a server thread.
  m_server =
      TRY(PageServer::start(m_state, 0, [this] { m_tray->post([this] { m_tray->end_loop(); }); }));
  open_window();
  m_instance.listen([this](const std::string& message) {
    on_instance_message(m_state, message, [this] { m_tray->post([this] { show(); }); });
  });
  diagnostics::log(diagnostics::Level::Debug, kTarget, "desktop window shown");
  m_tray->run();
  m_instance.stop_listening();
  m_windows.close_all();
  auto end = m_server->stop();
  m_tray.reset();
  return end;
}

}  // namespace

bool desktop_available() {
  return true;
}

std::expected<ShellEnd, std::string> run_desktop(app::SharedState& state,
                                                 platform::SingleInstance& instance) {
  DesktopShell shell(state, instance);
  return shell.run();
}

}  // namespace parvex_lib::shell
