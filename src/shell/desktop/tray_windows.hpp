#pragma once

// The notification-area icon of the Windows program, with its menu
// ("显示主窗口", "退出") and the message loop the desktop shell runs on.
//
//   auto tray = Tray::create({.show = ..., .quit = ...});
//   tray->post([] { ... });      // from any thread: runs on the loop's thread
//   tray->run();                 // until end_loop()
//
// Everything it calls back runs on the thread that runs the loop.

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace parvex_lib::shell::desktop {

// What other programs (and the tests) see of the tray: its hidden window's
// class, the icon's id, the message the icon sends, and the menu's command
// ids.
inline constexpr wchar_t kTrayWindowClass[] = L"ParvexTrayWindow";
inline constexpr unsigned kTrayIconId = 1;
inline constexpr unsigned kTrayCallbackMessage = 0x8000 + 1;  // WM_APP + 1
inline constexpr unsigned kShowCommand = 1001;
inline constexpr unsigned kQuitCommand = 1002;

class Tray {
 public:
  struct Actions {
    std::function<void()> show;  // "显示主窗口" or a left click
    std::function<void()> quit;  // "退出"
  };

  static std::expected<std::unique_ptr<Tray>, std::string> create(Actions actions);
  ~Tray();  // removes the icon
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Runs the message loop until end_loop().
  void run();
  // Makes run() return once the current message is handled.
  void end_loop();
  // Runs `task` on the loop's thread; safe from any thread.
  void post(std::function<void()> task);
  // A short notice from the icon.
  void show_notice(std::string_view text);

  struct Native;  // the window and the icon's data

 private:
  explicit Tray(Actions actions);
  void add_icon();
  void run_posted();
  void on_icon_event(unsigned event);
  void show_menu();

  friend struct Native;
  Actions m_actions;
  std::unique_ptr<Native> m_native;
  std::mutex m_tasks_mutex;
  std::deque<std::function<void()>> m_tasks;
};

}  // namespace parvex_lib::shell::desktop
