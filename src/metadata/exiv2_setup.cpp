// exiv2's one-time set-up.

#include "metadata/exiv2_setup.hpp"

#include <exiv2/exiv2.hpp>

#include <mutex>
#include <string>

#include "diagnostics/diagnostics.hpp"

namespace parvex_lib::metadata::detail {
namespace {

std::mutex g_xmp_mutex;

void lock_xmp(void*, bool lock) {
  if (lock)
    g_xmp_mutex.lock();
  else
    g_xmp_mutex.unlock();
}

// exiv2 ends its messages with a newline; the log adds its own.
void log_exiv2_message(int level, const char* text) {
  std::string message(text != nullptr ? text : "");
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.pop_back();
  auto ours = level >= Exiv2::LogMsg::error ? diagnostics::Level::Warn : diagnostics::Level::Debug;
  diagnostics::log(ours, kLogTarget, "exiv2: " + message);
}

}  // namespace

void prepare_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(log_exiv2_message);
    Exiv2::XmpParser::initialize(lock_xmp, nullptr);
    Exiv2::enableBMFF(true);
  });
}

}  // namespace parvex_lib::metadata::detail
