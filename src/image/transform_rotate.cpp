// Quarter turns, half turns and mirrors: the rotate op, and the EXIF
// orientation undone after decoding. Both go through one tiled engine.

#include "image/transforms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace parvex_lib::image {
namespace {

// Pixels are moved in square tiles so that, for a quarter turn, both the
// rows read and the rows written stay in cache.
constexpr std::uint32_t kTile = 64;

// The seven ways to turn or mirror a picture other than leaving it as it is.
enum class Turn {
  MirrorHorizontal,
  HalfTurn,
  MirrorVertical,
  Transpose,
  Clockwise,
  Transverse,
  CounterClockwise,
};

// Where destination pixel (dx, dy) comes from, for a source of w × h.
struct Source {
  std::uint32_t x;
  std::uint32_t y;
};
Source source_of(Turn turn, std::uint32_t dx, std::uint32_t dy, std::uint32_t w, std::uint32_t h) {
  switch (turn) {
    case Turn::MirrorHorizontal:
      return {w - 1 - dx, dy};
    case Turn::MirrorVertical:
      return {dx, h - 1 - dy};
    case Turn::Transpose:
      return {dy, dx};
    case Turn::Clockwise:
      return {dy, h - 1 - dx};
    case Turn::Transverse:
      return {w - 1 - dy, h - 1 - dx};
    case Turn::CounterClockwise:
      return {w - 1 - dy, dx};
    case Turn::HalfTurn:
      break;
  }
  return {w - 1 - dx, h - 1 - dy};
}

bool swaps_sides(Turn turn) {
  return turn != Turn::MirrorHorizontal && turn != Turn::HalfTurn && turn != Turn::MirrorVertical;
}

// Fills one tile of the destination. The pixel size is a template
// parameter so that the copy compiles to a plain load and store.
template <std::size_t N>
void fill_tile(const Raster& src, Raster& dst, Turn turn, std::uint32_t x0, std::uint32_t y0) {
  const std::uint32_t x1 = std::min(x0 + kTile, dst.width());
  const std::uint32_t y1 = std::min(y0 + kTile, dst.height());
  for (std::uint32_t dy = y0; dy < y1; ++dy) {
    std::uint8_t* out = dst.row8(dy);
    for (std::uint32_t dx = x0; dx < x1; ++dx) {
      const Source s = source_of(turn, dx, dy, src.width(), src.height());
      std::memcpy(out + dx * N, src.row8(s.y) + s.x * N, N);
    }
  }
}

template <std::size_t N>
void fill(const Raster& src, Raster& dst, Turn turn) {
  for (std::uint32_t y0 = 0; y0 < dst.height(); y0 += kTile) {
    for (std::uint32_t x0 = 0; x0 < dst.width(); x0 += kTile) {
      fill_tile<N>(src, dst, turn, x0, y0);
    }
  }
}

// The engine: every destination pixel is written, so the buffer starts
// without a fill.
Raster turned(const Raster& src, Turn turn) {
  const bool swaps = swaps_sides(turn);
  Raster dst = Raster::make_for_overwrite(src.layout(), swaps ? src.height() : src.width(),
                                          swaps ? src.width() : src.height());
  switch (src.pixel_bytes()) {
    case 1:
      fill<1>(src, dst, turn);
      break;
    case 2:
      fill<2>(src, dst, turn);
      break;
    case 3:
      fill<3>(src, dst, turn);
      break;
    case 4:
      fill<4>(src, dst, turn);
      break;
    case 6:
      fill<6>(src, dst, turn);
      break;
    case 8:
      fill<8>(src, dst, turn);
      break;
    case 12:
      fill<12>(src, dst, turn);
      break;
    default:
      fill<16>(src, dst, turn);
      break;
  }
  return dst;
}

// What undoes EXIF orientations 2 to 8, in that order.
constexpr std::array<Turn, 7> kExifTurns = {
    Turn::MirrorHorizontal, Turn::HalfTurn,   Turn::MirrorVertical,   Turn::Transpose,
    Turn::Clockwise,        Turn::Transverse, Turn::CounterClockwise,
};

// Rounds half away from zero and saturates at the int32 limits; NaN is 0.
std::int32_t saturating_round(float degrees) {
  if (std::isnan(degrees)) {
    return 0;
  }
  const double rounded = std::round(static_cast<double>(degrees));
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(rounded, lo, hi));
}

}  // namespace

int effective_rotation(float degrees) {
  // The remainder keeps the dividend's sign, so negative angles never
  // match one of the three turns.
  const std::int32_t angle = saturating_round(degrees) % 360;
  return angle == 90 || angle == 180 || angle == 270 ? angle : 0;
}

Raster rotate(Raster img, float degrees) {
  switch (effective_rotation(degrees)) {
    case 90:
      return turned(img, Turn::Clockwise);
    case 180:
      return turned(img, Turn::HalfTurn);
    case 270:
      return turned(img, Turn::CounterClockwise);
    default:
      return img;
  }
}

Raster apply_orientation(Raster img, int orientation) {
  if (orientation < 2 || orientation > 8)
    return img;
  return turned(img, kExifTurns[static_cast<std::size_t>(orientation - 2)]);
}

}  // namespace parvex_lib::image
