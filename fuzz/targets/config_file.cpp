// config.json as it is read at start (config::load_config): any bytes give
// settings, the defaults when the file does not read, and the settings
// written back as a file read again to the same settings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "targets/private_folder.hpp"

namespace config = parvex_lib::config;

// Settings files are a few hundred bytes; 64 KiB is far beyond any.
constexpr std::size_t kMaxInput = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput)
    return 0;
  const auto file = parvex_fuzz::private_folder("config_file") / "config.json";
  parvex_fuzz::write_bytes(file, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = config::config_file_text(config::load_config(file));
  parvex_fuzz::write_bytes(file, text);
  if (config::config_file_text(config::load_config(file)) != text)
    std::abort();
  return 0;
}
