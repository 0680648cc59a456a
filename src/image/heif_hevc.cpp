// The picture sizes an HEVC stream's sequence parameter sets give, read
// before libde265 allocates pictures of that size (see detail.hpp). The
// stream is in the form libheif hands the decoder: each NAL unit after its
// size in 4 bytes, the hvcC box's units first.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/detail.hpp"

namespace parvex_lib::image::detail {
namespace {

constexpr unsigned kSequenceParameterSet = 33;
// The bits of a profile_tier_level's general part and of each sub-layer's
// profile, all fixed-length fields.
constexpr unsigned kProfileBits = 88;
constexpr unsigned kLevelBits = 8;

// The payload of a NAL unit without its emulation-prevention bytes (the 3
// of each 00 00 03).
std::string unescaped(std::string_view nal) {
  std::string payload;
  unsigned zeros = 0;
  for (char c : nal) {
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    payload.push_back(c);
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return payload;
}

// An unsigned Exp-Golomb number; more than 31 leading zeros fail.
std::uint64_t exp_golomb(BitReader& reader) {
  unsigned zeros = 0;
  while (!reader.failed() && reader.bits(1) == 0)
    if (++zeros > 31)
      reader.fail();
  return reader.failed() ? 0 : (std::uint64_t{1} << zeros) - 1 + reader.bits(zeros);
}

// The picture size of a sequence parameter set (its NAL unit, header
// included); none when it is cut short.
std::optional<HevcPicture> picture_of(std::string_view nal) {
  std::string payload = unescaped(nal.substr(2));
  BitReader sps(payload);
  sps.bits(4);  // video parameter set
  auto sub_layers = static_cast<unsigned>(sps.bits(3));
  sps.bits(1);  // temporal id nesting
  sps.bits(kProfileBits + kLevelBits);
  std::vector<std::pair<bool, bool>> present;  // a sub-layer's profile, level
  for (unsigned i = 0; i < sub_layers; ++i) {
    bool profile = sps.bits(1) != 0;
    present.emplace_back(profile, sps.bits(1) != 0);
  }
  if (sub_layers > 0)
    sps.bits(2 * (8 - sub_layers));
  for (auto [profile, level] : present)
    sps.bits((profile ? kProfileBits : 0) + (level ? kLevelBits : 0));
  exp_golomb(sps);  // the set's own id
  if (exp_golomb(sps) == 3)
    sps.bits(1);  // separate colour planes
  HevcPicture picture;
  picture.width = exp_golomb(sps);
  picture.height = exp_golomb(sps);
  if (sps.failed())
    return std::nullopt;
  return picture;
}

}  // namespace

std::string hevc_configuration_stream(std::string_view hvcc) {
  // The fixed fields before the arrays of NAL units.
  constexpr std::size_t kHeaderBytes = 22;
  std::string stream;
  if (hvcc.size() <= kHeaderBytes)
    return stream;
  std::size_t pos = kHeaderBytes + 1;
  auto byte = [&](std::size_t at) {
    return at < hvcc.size() ? static_cast<std::uint8_t>(hvcc[at]) : 0u;
  };
  unsigned arrays = byte(kHeaderBytes);
  for (unsigned a = 0; a < arrays && pos < hvcc.size(); ++a) {
    unsigned units = byte(pos + 1) << 8 | byte(pos + 2);
    pos += 3;
    for (unsigned u = 0; u < units && pos + 2 <= hvcc.size(); ++u) {
      std::size_t size = byte(pos) << 8 | byte(pos + 1);
      pos += 2;
      std::string_view unit = hvcc.substr(pos, size);
      pos += unit.size();
      for (unsigned shift : {24u, 16u, 8u, 0u})
        stream.push_back(static_cast<char>(unit.size() >> shift));
      stream.append(unit);
    }
  }
  return stream;
}

std::vector<HevcPicture> hevc_pictures(std::string_view stream) {
  std::vector<HevcPicture> pictures;
  std::size_t pos = 0;
  while (stream.size() - pos >= 4) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < 4; ++i)
      size = size << 8 | static_cast<std::uint8_t>(stream[pos + i]);
    pos += 4;
    if (size > stream.size() - pos)
      break;
    std::string_view nal = stream.substr(pos, size);
    pos += size;
    if (nal.size() >= 2 &&
        ((static_cast<std::uint8_t>(nal[0]) >> 1) & 0x3F) == kSequenceParameterSet)
      if (auto picture = picture_of(nal))
        pictures.push_back(*picture);
  }
  return pictures;
}

}  // namespace parvex_lib::image::detail
