#pragma once

// Start with the system: registers this executable to start when the user
// logs on, through the platform's own mechanism (an XDG autostart entry on
// Linux, the current user's Run value on Windows).
//
//   autostart::enable_autostart();      // the entry now starts this executable
//   autostart::is_autostart_enabled();  // true
//   autostart::disable_autostart();     // gone; removing nothing is success too
//
// The settings' "auto_start" member is the interface's business: nothing
// here reads or writes the settings.

#include "base/base.hpp"

namespace parvex_lib::autostart {

// Creates or replaces the entry so that it starts the running executable by
// its full path. Fails with the message "无法获取可执行文件路径" when that path
// cannot be determined or is not valid Unicode, otherwise with the message
// the platform gives.
AppResult<void> enable_autostart();

// Removes the entry; an entry that is not there is success. Fails with the
// message the platform gives.
AppResult<void> disable_autostart();

// True only when the entry exists, is in effect and starts the running
// executable (a stale entry for a moved executable answers false).
bool is_autostart_enabled();

}  // namespace parvex_lib::autostart
