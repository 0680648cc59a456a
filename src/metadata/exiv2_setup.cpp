// exiv2's one-time set-up.

#include "metadata/exiv2_setup.hpp"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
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

// exiv2's numbers for its movie readers (ImageType::riff, mkv, qtime and
// asf, declared in the readers' own headers, which are deprecated).
constexpr std::array kMovieTypes = {20, 21, 22, 24};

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

Exiv2::Image::AutoPtr open_exiv2_image(Exiv2::BasicIo::AutoPtr io) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
  if (image.get() != nullptr &&
      std::ranges::find(kMovieTypes, image->imageType()) != kMovieTypes.end())
    throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
  return image;
}

}  // namespace parvex_lib::metadata::detail
