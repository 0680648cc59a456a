// The tray on Windows: a hidden top-level window (a message-only window
// would not hear Explorer's "TaskbarCreated" broadcast) that owns the
// notification-area icon and receives its clicks and menu commands.

#include "shell/desktop/tray_windows.hpp"

// windows.h first: shellapi.h builds on it.
#include "platform/windows/windows_util.hpp"

#include <shellapi.h>

#include <algorithm>

namespace parvex_lib::shell::desktop {
namespace {

using platform::windows::widen;

constexpr std::string_view kTooltip = "帕维克 Parvex";
constexpr std::string_view kShowLabel = "显示主窗口";
constexpr std::string_view kQuitLabel = "退出";
// Shares the window procedure's switch with kTrayCallbackMessage, WM_APP + 1, so the two values
// must stay different.
constexpr UINT kRunPostedMessage = WM_APP + 2;
// The application icon of the executable's resources.
constexpr WORD kIconResource = 1;

// The shell's text fields have a fixed size, deduced here as N. Longer text is cut to N - 1 units
// so the terminator fits: a field of 128 holds at most 127.
template <std::size_t N>
void copy_text(wchar_t (&field)[N], std::string_view text) {
  std::wstring wide = widen(text);
  std::size_t length = std::min(wide.size(), N - 1);
  std::copy_n(wide.data(), length, field);
  field[length] = L'\0';
}

HICON load_small_icon() {
  auto icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  // A build without the resources (the tests) still gets an icon.
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

// Keeps the Windows types out of the header. As a friend of Tray, its window procedure can call
// the private handlers.
struct Tray::Native {
  HWND window = nullptr;
  HICON icon = nullptr;
  UINT taskbar_created = 0;

  // The shell knows an icon by its window and id together, so adding, changing and removing it all
  // start from this same pair.
  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kTrayIconId;
    return data;
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // No Tray is attached while CreateWindowExW is still sending its first messages, nor once the
    // destructor has cleared the pointer.
    if (tray == nullptr)
      return DefWindowProcW(window, message, wparam, lparam);
    // This number is handed out by Windows at run time, so it cannot be a case label below.
    if (message == tray->m_native->taskbar_created) {
      // Explorer started again and forgot every icon.
      tray->add_icon();
      return 0;
    }
    switch (message) {
      case kTrayCallbackMessage:
        // The low word of lparam holds the mouse message that happened on the icon.
        tray->on_icon_event(LOWORD(lparam));
        return 0;
      case kRunPostedMessage:
        tray->run_posted();
        return 0;
      case WM_COMMAND:
        if (LOWORD(wparam) == kShowCommand)
          tray->m_actions.show();
        else if (LOWORD(wparam) == kQuitCommand)
          tray->m_actions.quit();
        return 0;
      // Asked to close (by an installer, say) or the session ends: quit as
      // the menu does, so the log is complete.
      case WM_CLOSE:
        // Not passing this on to DefWindowProcW keeps the window alive; the destructor destroys it
        // after the loop has ended.
        tray->m_actions.quit();
        return 0;
      case WM_ENDSESSION:
        // A false wparam means the session is not ending after all, so the program goes on.
        if (wparam != FALSE)
          tray->m_actions.quit();
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }
};

Tray::Tray(Actions actions) : m_actions(std::move(actions)), m_native(std::make_unique<Native>()) {}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(Actions actions) {
  std::unique_ptr<Tray> tray(new Tray(std::move(actions)));
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Native::window_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = kTrayWindowClass;
  // The class is never unregistered, so a second Tray in the same process finds it there and uses
  // it.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected("cannot register the tray's window class: " +
                           platform::windows::last_error().display());
  // Having no parent makes it a top-level window; without WS_VISIBLE it stays hidden.
  HWND window = CreateWindowExW(0, kTrayWindowClass, widen(kTooltip).c_str(), WS_OVERLAPPED, 0, 0,
                                0, 0, nullptr, nullptr, module, nullptr);
  if (window == nullptr)
    return std::unexpected("cannot create the tray's window: " +
                           platform::windows::last_error().display());
  tray->m_native->window = window;
  tray->m_native->icon = load_small_icon();
  tray->m_native->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // From here on messages reach the Tray, so the icon and the message number are set first. The
  // window keeps a plain pointer, which holds because the Tray stays at one heap address.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  tray->add_icon();
  return tray;
}

// The icon goes first, while the window that identifies it still exists. The pointer is cleared
// before DestroyWindow, which sends messages straight to the window procedure. Windows lets only
// the thread that created the window destroy it.
Tray::~Tray() {
  NOTIFYICONDATAW data = m_native->icon_data();
  Shell_NotifyIconW(NIM_DELETE, &data);
  SetWindowLongPtrW(m_native->window, GWLP_USERDATA, 0);
  DestroyWindow(m_native->window);
}

// Fails only while Explorer is not running; its "TaskbarCreated" brings
// the icon back.
void Tray::add_icon() {
  NOTIFYICONDATAW data = m_native->icon_data();
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = m_native->icon;
  copy_text(data.szTip, kTooltip);
  Shell_NotifyIconW(NIM_ADD, &data);
}

void Tray::run() {
  MSG message;
  // GetMessageW returns 0 for the quit message and -1 on an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Tray::end_loop() {
  // The quit message goes to the calling thread's own queue, so other threads must reach this
  // through post().
  PostQuitMessage(0);
}

void Tray::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_tasks_mutex);
    m_tasks.push_back(std::move(task));
  }
  // Sent after the task is queued, so the handler that it wakes finds the task there.
  PostMessageW(m_native->window, kRunPostedMessage, 0, 0);
}

// Empties the whole queue in order. If A and B are posted before the loop wakes, the first message
// runs both and the second finds nothing and returns.
void Tray::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(m_tasks_mutex);
      if (m_tasks.empty())
        return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    // Runs with the mutex released, so a task may itself call post(); what it adds is run in this
    // same pass.
    task();
  }
}

void Tray::show_notice(std::string_view text) {
  NOTIFYICONDATAW data = m_native->icon_data();
  // Only the notice fields are marked as valid, so the icon, its tooltip and its callback message
  // stay as they were.
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  copy_text(data.szInfoTitle, kTooltip);
  copy_text(data.szInfo, text);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Tray::on_icon_event(unsigned event) {
  if (event == WM_LBUTTONUP)
    m_actions.show();
  else if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU)
    show_menu();
}

void Tray::show_menu() {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kShowCommand, widen(kShowLabel).c_str());
  AppendMenuW(menu, MF_STRING, kQuitCommand, widen(kQuitLabel).c_str());
  // FALSE means the item is named by its command id, not by its position.
  SetMenuDefaultItem(menu, kShowCommand, FALSE);
  POINT at{};
  GetCursorPos(&at);
  // Without this the menu stays open when the user clicks elsewhere.
  SetForegroundWindow(m_native->window);
  // Blocks until the menu closes, while its own loop keeps dispatching messages, posted tasks
  // included. The choice is not returned here but arrives at the window procedure as WM_COMMAND.
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, m_native->window, nullptr);
  // An empty message after the menu is the known companion to SetForegroundWindow; without it the
  // next menu may vanish at once.
  PostMessageW(m_native->window, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

}  // namespace parvex_lib::shell::desktop
