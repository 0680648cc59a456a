#pragma once

// The window of the Windows program: the page of browser mode shown by
// Microsoft Edge in app mode (a window and taskbar entry of its own, no
// address bar, a profile of our own). The browser is a program of its own;
// its windows are found again through the processes this one started.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace parvex_lib::shell::desktop {

// The browser for the app window: PARVEX_BROWSER when set, else Edge as
// the registry's App Paths entry for msedge.exe names it, else Edge in its
// standard folders. Nothing when there is none.
std::optional<std::filesystem::path> find_app_browser();

// The browser's arguments for an app window on `address` with the profile
// folder `profile`, 1100 × 720.
std::vector<std::string> app_window_arguments(std::string_view address,
                                              const std::filesystem::path& profile);

// The app windows this program opened.
class AppWindows {
 public:
  // Starts `browser` with `args`, without waiting for it.
  platform::IoResult<void> open(const std::filesystem::path& browser,
                                std::span<const std::string> args);
  // Restores and focuses a visible window of a browser started here; false
  // when there is none (the user closed it).
  bool bring_forward() const;
  // Asks every window of the browsers started here to close.
  void close_all() const;

 private:
  std::vector<unsigned long> m_process_ids;
};

}  // namespace parvex_lib::shell::desktop
