#pragma once

// What the image module's sources share; not for other modules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvex_lib::image::detail {

// A HEIF image may be made of other images: a grid of tiles, an overlay,
// an identity item standing for another, an alpha plane beside it. libheif
// follows those parts by itself once a decode starts, and on a broken file
// it can ask gigabytes for a canvas, recurse without end or stop the process
// on an assertion of its own. heif_parts_refusal reads the parts from the
// file's boxes the way libheif does, so that such a decode is refused
// before it starts.

// An item of a HEIF file and the size its header says (its ispe).
struct HeifItem {
  std::uint32_t id = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// Why decoding `item` of the HEIF file `bytes` must not start, or nothing.
// Among the images it is made of (itself first, at any depth):
// - a grid or overlay whose description lies outside the file or its data
//   box, or whose canvas is over the decoding limit at `bytes_per_pixel`,
//   or larger on either side than its header says (for `item` itself);
// - an HEVC image whose stream (its hvcC box's units and its data) has a
//   sequence parameter set whose picture is over the decoding limit;
// - an AV1 image whose stream (its av1C box's OBUs and its data) has a
//   sequence header whose largest frame is over the decoding limit;
// - an image made of an item that is no image, or of itself, or of images
//   nested more than 32 deep.
// A file whose boxes this cannot read gets nothing: libheif reads the same
// boxes and refuses the file itself.
std::optional<std::string> heif_parts_refusal(std::string_view bytes, const HeifItem& item,
                                              std::uint64_t bytes_per_pixel);

// Bits most significant first, as the coded streams' headers hold them; a
// read past the end gives 0 and fails the reader.
class BitReader {
 public:
  explicit BitReader(std::string_view data) : m_data(data) {}

  std::uint64_t bits(unsigned count) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (m_pos >= m_data.size() * 8) {
        m_failed = true;
        return 0;
      }
      auto byte = static_cast<std::uint8_t>(m_data[m_pos / 8]);
      value = value << 1 | ((byte >> (7 - m_pos % 8)) & 1u);
      ++m_pos;
    }
    return value;
  }
  bool flag() { return bits(1) != 0; }
  void fail() { m_failed = true; }
  bool failed() const { return m_failed; }

 private:
  std::string_view m_data;
  std::size_t m_pos = 0;
  bool m_failed = false;
};

// A picture size that an HEVC sequence parameter set gives: libde265
// allocates its pictures at that size, whatever the file's header says.
struct HevcPicture {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The NAL units of an hvcC box's content, each after its size in 4 bytes,
// as libheif hands them to the decoder before the image's own data.
std::string hevc_configuration_stream(std::string_view hvcc);

// The picture sizes of the sequence parameter sets in `stream` (NAL units,
// each after its size in 4 bytes), in order; one cut short is left out.
std::vector<HevcPicture> hevc_pictures(std::string_view stream);

// The largest frame an AV1 sequence header allows: the AV1 decoders
// allocate their frames at that size, whatever the file's header says.
struct Av1Frame {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The largest frames of the sequence headers among `obus` (OBUs one after
// another, as in an av1C box after its 4 fixed bytes and in an image's
// data), in order; one cut short is left out, and the OBUs after one whose
// size is cut short are not read.
std::vector<Av1Frame> av1_frames(std::string_view obus);

}  // namespace parvex_lib::image::detail
