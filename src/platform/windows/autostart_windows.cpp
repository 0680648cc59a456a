// Start with the system on Windows: the value "Parvex" under the current
// user's Run key, holding the quoted path of the program, written and read
// with the registry API.

#include <cwctype>

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Parvex";

std::wstring run_value_for(const fs::path& executable) {
  return L"\"" + executable.native() + L"\"";
}

std::string registry_error(std::string_view prefix, LSTATUS status) {
  return std::string(prefix) + windows::error_from_code(static_cast<DWORD>(status)).display();
}

bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i]))
      return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> register_autostart(const fs::path& executable) {
  std::wstring data = run_value_for(executable);
  LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, data.c_str(),
                                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS)
    return std::unexpected(registry_error("写入注册表失败: ", status));
  return {};
}

std::expected<void, std::string> unregister_autostart() {
  LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
  // A value (or key) that is not there is already what was asked for.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
    return {};
  return std::unexpected(registry_error("删除注册表失败: ", status));
}

bool autostart_starts(const fs::path& executable) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return false;
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, data.data(),
                   &size) != ERROR_SUCCESS)
    return false;
  data.resize(wcsnlen(data.c_str(), data.size()));
  // File names on Windows do not tell letter case apart.
  return same_text_ignoring_case(data, run_value_for(executable));
}

}  // namespace parvex_lib::platform
