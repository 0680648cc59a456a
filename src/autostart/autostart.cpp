// Start with the system, on top of the platform's registration.

#include "autostart/autostart.hpp"

#include <filesystem>
#include <optional>

#include "platform/platform.hpp"

namespace parvex_lib::autostart {
namespace {

// The running executable, when it is known and its path is Unicode text.
std::optional<std::filesystem::path> executable() {
  auto path = platform::executable_path();
  if (!path)
    return std::nullopt;
  // A path that is not Unicode does not survive the trip through text.
  if (platform::path_from_utf8(platform::path_to_utf8(*path)) != *path)
    return std::nullopt;
  return path;
}

}  // namespace

AppResult<void> enable_autostart() {
  auto path = executable();
  if (!path)
    return std::unexpected(AppError::message("无法获取可执行文件路径"));
  return map_error(platform::register_autostart(*path), AppError::message);
}

AppResult<void> disable_autostart() {
  return map_error(platform::unregister_autostart(), AppError::message);
}

bool is_autostart_enabled() {
  auto path = executable();
  return path && platform::autostart_starts(*path);
}

}  // namespace parvex_lib::autostart
