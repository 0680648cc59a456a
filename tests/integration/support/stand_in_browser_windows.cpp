// A stand-in for the browser of the Windows program's window, and for a
// "new version" of the program in the update tests.
//
// Each start appends its arguments to the file PARVEX_STAND_IN_RECORD
// names, one per line, then an empty line. Started with an "--app=..."
// argument it acts as the app window: a visible window titled like the
// page, which appends "closed" (and an empty line) when asked to close.
// Otherwise it ends at once.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void record(const std::string& block) {
  wchar_t path[32768];
  if (GetEnvironmentVariableW(L"PARVEX_STAND_IN_RECORD", path, 32768) == 0)
    return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
  CloseHandle(file);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      record("closed\n\n");
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int show_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ParvexStandInBrowser";
  RegisterClassW(&window_class);
  HWND window =
      CreateWindowExW(0, L"ParvexStandInBrowser", L"\u5e15\u7ef4\u514b Parvex", WS_OVERLAPPEDWINDOW,
                      0, 0, 400, 300, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr)
    return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string block;
  bool app_window = false;
  for (int i = 1; i < count; ++i) {
    std::wstring arg = args[i];
    app_window = app_window || arg.starts_with(L"--app=");
    block += utf8(arg) + "\n";
  }
  LocalFree(args);
  record(block + "\n");
  return app_window ? show_window() : 0;
}
