#pragma once

// The vectorised kernel of the resize op, behind a plain function so that
// transform_resize.cpp never sees vector types. The best instruction set of
// the running processor is chosen at the first call.

#include <cstddef>
#include <cstdint>

namespace parvex_lib::image {

// One output row of the horizontal Lanczos pass over an 8-bit row of 3 or 4
// channels. Output pixel x reads 2 × pair_count source pixels from
// first[x]; pairs[x * pair_count + p] holds the 14-bit fixed-point weights of
// taps 2p (low 16 bits) and 2p + 1 (high 16 bits). `in` must stay readable
// for 8 bytes past the last source pixel read. Results are rounded to
// nearest and clamped to 0..255.
void horizontal_row_u8_simd(const std::uint8_t* in, int channels, const std::uint32_t* first,
                            const std::uint32_t* pairs, std::uint32_t pair_count,
                            std::uint32_t out_w, std::uint8_t* out);

// One output row of the vertical Lanczos pass over 8-bit data: sample j is
// the sum over k < count of weights[k] × rows[k][j] (14-bit fixed point),
// rounded to nearest and clamped to 0..255, for j < n.
void vertical_row_u8_simd(const std::uint8_t* const* rows, const std::int16_t* weights,
                          std::uint32_t count, std::size_t n, std::uint8_t* out);

}  // namespace parvex_lib::image
