#pragma once

// exiv2's one-time set-up, shared by everything in this module that calls
// it; private to the metadata module.

#include <exiv2/image.hpp>

#include <string_view>

namespace parvex_lib::metadata::detail {

inline constexpr std::string_view kLogTarget = "parvex_lib::metadata";

// Call before any other exiv2 call, on any thread. The first call starts
// the XMP toolkit with a lock (its set-up is not thread-safe), lets exiv2
// read HEIF, AVIF and CR3 (off by default), and sends exiv2's own messages
// to the log as warnings instead of standard error.
void prepare_exiv2();

// exiv2's reader for what `io` holds, chosen by its content; none (null)
// for a kind exiv2 does not know. A movie (QuickTime, RIFF, ASF, Matroska)
// fails as a kind exiv2 does not know: its movie readers believe every size
// a file gives and read on for minutes, or copy a box into a buffer of five
// bytes. movie_header.hpp reads the movies the program dates.
Exiv2::Image::AutoPtr open_exiv2_image(Exiv2::BasicIo::AutoPtr io);

}  // namespace parvex_lib::metadata::detail
