// The frame sizes an AV1 stream's sequence headers give, read before the
// AV1 decoder allocates frames of that size (see detail.hpp). The stream is
// in the form libheif hands the decoder: OBUs one after another, the av1C
// box's configuration OBUs first.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "image/detail.hpp"

namespace parvex_lib::image::detail {
namespace {

constexpr unsigned kSequenceHeader = 1;

// A variable-length number as the AV1 decoders read it: 32 leading zeros
// stand for the largest value and end it.
void skip_uvlc(BitReader& reader) {
  unsigned zeros = 0;
  while (!reader.failed() && zeros < 32 && !reader.flag())
    ++zeros;
  if (zeros < 32)
    reader.bits(zeros);
}

// Skips the operating points of a sequence header that has no reduced
// still-picture header, from its timing_info_present_flag on.
void skip_operating_points(BitReader& header) {
  bool decoder_model = false;
  unsigned delay_bits = 0;
  if (header.flag()) {     // timing info
    header.bits(32 + 32);  // display tick, time scale
    if (header.flag())     // equal picture interval
      skip_uvlc(header);   // ticks per picture
    decoder_model = header.flag();
    if (decoder_model) {
      delay_bits = static_cast<unsigned>(header.bits(5)) + 1;
      header.bits(32 + 5 + 5);  // decoding tick, removal and presentation time lengths
    }
  }
  bool initial_display_delay = header.flag();
  auto points = static_cast<unsigned>(header.bits(5)) + 1;
  for (unsigned i = 0; i < points && !header.failed(); ++i) {
    header.bits(12);  // operating point idc
    if (header.bits(5) > 7)
      header.bits(1);  // tier
    if (decoder_model && header.flag())
      header.bits(2 * delay_bits + 1);  // decoder and encoder buffer delays, low delay
    if (initial_display_delay && header.flag())
      header.bits(4);
  }
}

// The largest frame of a sequence header (its OBU's payload); none when it
// is cut short.
std::optional<Av1Frame> frame_of(std::string_view payload) {
  BitReader header(payload);
  header.bits(3);  // profile
  header.bits(1);  // still picture
  if (header.flag())
    header.bits(5);  // the one level of a reduced still-picture header
  else
    skip_operating_points(header);
  auto width_bits = static_cast<unsigned>(header.bits(4)) + 1;
  auto height_bits = static_cast<unsigned>(header.bits(4)) + 1;
  Av1Frame frame;
  frame.width = header.bits(width_bits) + 1;
  frame.height = header.bits(height_bits) + 1;
  if (header.failed())
    return std::nullopt;
  return frame;
}

// A size as leb128 of at most 8 bytes at `pos`, which it moves past;
// none when the stream ends inside it.
std::optional<std::uint64_t> leb128(std::string_view stream, std::size_t& pos) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 8 && pos < stream.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(stream[pos++]);
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0)
      return value;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Av1Frame> av1_frames(std::string_view obus) {
  std::vector<Av1Frame> frames;
  std::size_t pos = 0;
  while (pos < obus.size()) {
    auto header = static_cast<std::uint8_t>(obus[pos++]);
    unsigned type = (header >> 3) & 0xF;
    if ((header & 0x04) != 0)  // extension header
      ++pos;
    std::optional<std::uint64_t> size = obus.size() - std::min(pos, obus.size());
    if ((header & 0x02) != 0)
      size = leb128(obus, pos);
    if (!size || pos > obus.size() || *size > obus.size() - pos)
      break;
    if (type == kSequenceHeader)
      if (auto frame = frame_of(obus.substr(pos, *size)))
        frames.push_back(*frame);
    pos += *size;
  }
  return frames;
}

}  // namespace parvex_lib::image::detail
