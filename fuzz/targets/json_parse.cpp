// The JSON reader, as every command's arguments and every stored file go
// through it: any bytes either parse or fail with a message, and what
// parses is written back as text that parses again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"

namespace json = parvex_lib::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);
  if (!parsed) {
    (void)parsed.error().bare();
    return 0;
  }
  json::Writer writer;
  writer.value(*parsed);
  if (!json::parse(writer.text()))
    std::abort();
  return 0;
}
