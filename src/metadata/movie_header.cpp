// The header of an MP4 or MOV movie, from its boxes.

#include "metadata/movie_header.hpp"

#include <array>
#include <string_view>

namespace parvex_lib::metadata::detail {
namespace {

using Bytes = std::array<Exiv2::byte, 16>;

std::uint64_t big_endian(const Exiv2::byte* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value = value << 8 | p[i];
  return value;
}

// `count` bytes of `io` from `at`, into `out`; false when they are not all
// there.
bool read_at(Exiv2::BasicIo& io, std::uint64_t at, std::size_t count, Exiv2::byte* out) {
  if (at > static_cast<std::uint64_t>(io.size()) || count > io.size() - at)
    return false;
  return io.seek(static_cast<long>(at), Exiv2::BasicIo::beg) == 0 &&
         io.read(out, static_cast<long>(count)) == static_cast<long>(count);
}

// What a box holds, after its header.
struct Box {
  std::string_view type;  // into the reader's buffer: good until the next box
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The boxes one after another from `begin` to `end`: calls `visit(box)` for
// each until it returns true (found). False when a box is broken: smaller
// than its header, or larger than what is left from `begin` to `end`. A
// box of size 0 runs to `end`; one of size 1 has a 64-bit size.
template <class Visit>
bool each_box(Exiv2::BasicIo& io, std::uint64_t begin, std::uint64_t end, Visit visit) {
  Bytes head{};
  for (std::uint64_t at = begin; end - at >= 8;) {
    if (!read_at(io, at, 8, head.data()))
      return false;
    std::uint64_t size = big_endian(head.data(), 4), header = 8;
    if (size == 1) {
      if (end - at < 16 || !read_at(io, at + 8, 8, head.data() + 8))
        return false;
      size = big_endian(head.data() + 8, 8), header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at)
      return false;
    Box box{std::string_view(reinterpret_cast<const char*>(head.data()) + 4, 4), at + header,
            at + size};
    if (visit(box))
      return true;
    at += size;
  }
  return true;
}

// "mvhd": version and flags (4 bytes), then the creation time, 32 bits in
// version 0 and 64 in version 1.
std::uint64_t creation_time(Exiv2::BasicIo& io, const Box& mvhd) {
  Bytes b{};
  if (mvhd.end - mvhd.begin < 12 || !read_at(io, mvhd.begin, 12, b.data()))
    return 0;
  return b[0] == 1 ? big_endian(b.data() + 4, 8) : big_endian(b.data() + 4, 4);
}

// "tkhd": the width and height, 16.16 fixed point, are its last 8 bytes
// of 84 (version 0) or 96 (version 1).
void track_size(Exiv2::BasicIo& io, const Box& tkhd, MovieHeader& header) {
  Bytes b{};
  if (!read_at(io, tkhd.begin, 1, b.data()))
    return;
  const std::uint64_t at = b[0] == 1 ? 88 : 76;
  if (tkhd.end - tkhd.begin < at + 8 || !read_at(io, tkhd.begin + at, 8, b.data()))
    return;
  header.width = static_cast<long>(big_endian(b.data(), 4) >> 16);
  header.height = static_cast<long>(big_endian(b.data() + 4, 4) >> 16);
  if (header.width == 0 || header.height == 0)
    header.width = header.height = 0;  // a track of sound
}

}  // namespace

MovieHeader read_movie_header(Exiv2::BasicIo& io) {
  MovieHeader header;
  const auto file_size = static_cast<std::uint64_t>(io.size());
  each_box(io, 0, file_size, [&](const Box& moov) {
    if (moov.type != "moov")
      return false;
    each_box(io, moov.begin, moov.end, [&](const Box& inner) {
      if (inner.type == "mvhd") {
        header.created = creation_time(io, inner);
      } else if (inner.type == "trak" && header.width == 0) {
        each_box(io, inner.begin, inner.end, [&](const Box& part) {
          if (part.type != "tkhd")
            return false;
          track_size(io, part, header);
          return true;
        });
      }
      return false;
    });
    return true;
  });
  return header;
}

}  // namespace parvex_lib::metadata::detail
