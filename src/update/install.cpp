// Putting a verified package in place of the running executable.

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "update/update.hpp"

namespace parvex_lib::update {

AppResult<void> install(std::string_view package, const std::filesystem::path& executable) {
  // An empty file in place of the program could never start again.
  if (package.empty())
    return std::unexpected(AppError::message("升级包为空，未安装"));
  // The running program keeps its open copy; the new file takes the name,
  // so the next start runs the new version.
  auto replaced = platform::replace_running_program(executable, package);
  if (!replaced)
    return std::unexpected(AppError::message(fmt::format(
        "安装升级失败 ({}): {}", platform::path_to_utf8(executable), replaced.error().display())));
  return {};
}

}  // namespace parvex_lib::update
