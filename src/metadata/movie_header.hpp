#pragma once

// The header of an MP4 or MOV movie, read from its boxes; private to the
// metadata module. exiv2 0.27's movie readers believe every size a file
// gives (a 748-byte file kept one reading for minutes) and copy some boxes
// whole into a buffer of five bytes, so they are never used.

#include <exiv2/basicio.hpp>

#include <cstdint>

namespace parvex_lib::metadata::detail {

struct MovieHeader {
  // The movie's creation time, in seconds since 1904-01-01 UTC; 0 when the
  // file does not say or the writer left it unset.
  std::uint64_t created = 0;
  // The picture size of the first track that has one; 0 when none does.
  long width = 0;
  long height = 0;
};

// Reads the creation time in the "mvhd" box of the "moov" box, and the size
// in each "trak"'s "tkhd" until one has a picture. Only the boxes on the
// way are read. A box that is smaller than its own header or does not fit
// in the box or file around it ends the reading, and nothing inside it is
// believed. `io` is open.
MovieHeader read_movie_header(Exiv2::BasicIo& io);

}  // namespace parvex_lib::metadata::detail
