/*
 * Finds a browser for the app window, starts it, and later reaches its windows from outside. The
 * browser runs as a separate process, so AppWindows keeps just the process ids that open()
 * collects. bring_forward() and close_all() search the desktop afresh for windows of those ids on
 * each call, which is why windows the user has closed need no bookkeeping.
 */
#include "shell/desktop/app_window_windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::shell::desktop {
namespace {

namespace fs = std::filesystem;
using platform::windows::narrow;
using platform::windows::quoted_argument;
using platform::windows::widen;

constexpr int kWidth = 1100;
constexpr int kHeight = 720;
constexpr wchar_t kEdgeAppPath[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// Follows links, so a link to the executable counts as a file.
bool is_file(const fs::path& path) {
  return platform::entry_kind(path, platform::Links::Follow) == platform::EntryKind::File;
}

std::optional<fs::path> edge_from_app_paths(HKEY root) {
  std::array<wchar_t, 1024> value{};
  // The size is in bytes, not characters. RegGetValueW ends the string with a null, so the buffer
  // can be read as a path directly; a value too long for it fails and counts as no entry.
  DWORD size = sizeof value;
  if (RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  fs::path path(value.data());
  // An entry can outlast the program it names, so the file itself is checked too.
  return is_file(path) ? std::optional(path) : std::nullopt;
}

std::optional<fs::path> edge_in_standard_folders() {
  for (const char* base : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    auto folder = platform::get_env(base);
    if (!folder || folder->empty())
      continue;
    fs::path path =
        platform::path_from_utf8(*folder) / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    if (is_file(path))
      return path;
  }
  return std::nullopt;
}

// The visible top-level windows of the given processes (the browser's
// hidden helper windows are left alone).
std::vector<HWND> windows_of(std::span<const unsigned long> process_ids) {
  struct Search {
    std::span<const unsigned long> ids;
    std::vector<HWND> found;
  } search{process_ids, {}};
  // EnumWindows runs the callback before it returns, so a pointer to the local Search is valid
  // throughout. A window with an owner, such as a dialog, is left out.
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (std::ranges::find(s.ids, owner) != s.ids.end() && IsWindowVisible(window) &&
            GetWindow(window, GW_OWNER) == nullptr)
          s.found.push_back(window);
        // TRUE continues the enumeration; one process may have several windows.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

std::optional<fs::path> find_app_browser() {
  // A browser chosen by the user is returned without a check that it exists, so a wrong path shows
  // up as a failure of open() and not as a silent switch to Edge.
  if (auto chosen = platform::get_env("PARVEX_BROWSER"); chosen && !chosen->empty())
    return platform::path_from_utf8(*chosen);
  // The user's own registry entry is tried before the machine-wide one.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    if (auto edge = edge_from_app_paths(root))
      return edge;
  return edge_in_standard_folders();
}

std::vector<std::string> app_window_arguments(std::string_view address, const fs::path& profile) {
  return {fmt::format("--app={}", address),
          fmt::format("--user-data-dir={}", platform::path_to_utf8(profile)),
          fmt::format("--window-size={},{}", kWidth, kHeight),
          // A profile of its own would otherwise greet the user first.
          "--no-first-run", "--no-default-browser-check"};
}

platform::IoResult<void> AppWindows::open(const fs::path& browser,
                                          std::span<const std::string> args) {
  std::wstring command_line = quoted_argument(browser.native());
  for (const std::string& a : args)
    command_line += L" " + quoted_argument(widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  if (!CreateProcessW(platform::windows::system_path(browser).c_str(), command_line.data(), nullptr,
                      nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return std::unexpected(platform::windows::last_error());
  // Closing the handles does not end the process. Only its id is needed afterwards.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  m_process_ids.push_back(process.dwProcessId);
  return {};
}

bool AppWindows::bring_forward() const {
  std::vector<HWND> shown = windows_of(m_process_ids);
  if (shown.empty())
    return false;
  HWND window = shown.front();
  // Focusing alone would leave a minimised window minimised.
  if (IsIconic(window))
    ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

void AppWindows::close_all() const {
  // Posting does not wait for the window, so the browser may still be closing when this returns.
  for (HWND window : windows_of(m_process_ids))
    PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace parvex_lib::shell::desktop
