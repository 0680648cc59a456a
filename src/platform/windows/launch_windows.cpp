// Starting programs on Windows: the user's default program for an address
// (ShellExecuteW), and this program again in place of the running one.

#include "platform/windows/windows_util.hpp"

#include <shellapi.h>

#include <string>

namespace parvex_lib::platform {

using windows::last_error;
using windows::widen;

namespace {

bool is_openable_address(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://") ||
         address.starts_with("mailto:");
}

}  // namespace

IoResult<void> open_address(std::string_view address) {
  if (!is_openable_address(address))
    return std::unexpected(windows::error_from_code(ERROR_INVALID_PARAMETER));
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32)
    return std::unexpected(windows::error_from_code(static_cast<DWORD>(result)));
  return {};
}

IoError restart_process(std::span<const std::string_view> args) {
  auto exe = executable_path();
  if (!exe)
    return windows::error_from_code(ERROR_FILE_NOT_FOUND);
  std::wstring command_line = windows::quoted_argument(exe->native());
  for (std::string_view a : args)
    command_line += L" " + windows::quoted_argument(widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return last_error();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The new copy takes over; this one ends as an exec would end it, with
  // nothing more run.
  ExitProcess(0);
}

}  // namespace parvex_lib::platform
