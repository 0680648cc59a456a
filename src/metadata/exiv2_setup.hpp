#pragma once

// exiv2's one-time set-up, shared by everything in this module that calls
// it; private to the metadata module.

#include <string_view>

namespace parvex_lib::metadata::detail {

inline constexpr std::string_view kLogTarget = "parvex_lib::metadata";

// Call before any other exiv2 call, on any thread. The first call starts
// the XMP toolkit with a lock (its set-up is not thread-safe), lets exiv2
// read HEIF, AVIF and CR3 (off by default), and sends exiv2's own messages
// to the log as warnings instead of standard error.
void prepare_exiv2();

}  // namespace parvex_lib::metadata::detail
