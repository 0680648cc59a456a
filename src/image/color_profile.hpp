#pragma once

// Colour profiles (ICC) with lcms2; private to the image module.
//
//   if (!fits_pixels(icc, img.layout())) icc.clear();     // a CMYK profile on RGB pixels
//   img = to_srgb(std::move(img), icc);                   // for a format that holds no profile
//   Rgba ink = srgb_to_profile(parse_color("#ff0000"), icc);

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "image/raster.hpp"
#include "image/transforms.hpp"

namespace parvex_lib::image {

// Whether `icc` is a profile lcms2 reads whose colour space is that of the
// pixels: RGB for the RGB layouts, grey for the grey ones.
bool fits_pixels(std::string_view icc, Layout layout);

// The pixels converted from the profile `icc` to sRGB (perceptual intent),
// alpha kept, in the same layout. An empty profile, one that does not fit
// the pixels, or the float layouts come back unchanged.
Raster to_srgb(Raster img, std::string_view icc);

// An sRGB colour in the RGB profile `icc`, alpha kept; unchanged when the
// profile is empty or not an RGB profile.
Rgba srgb_to_profile(Rgba color, std::string_view icc);

// 8-bit CMYK rows (4 samples per pixel; inverted, as Adobe's files store
// them and libjpeg hands them back, when `inverted`) to 8-bit sRGB through
// a CMYK profile.
class CmykToSrgb {
 public:
  // Nothing when `icc` is not a CMYK profile lcms2 reads.
  static std::unique_ptr<CmykToSrgb> make(std::string_view icc, bool inverted);
  ~CmykToSrgb();
  CmykToSrgb(const CmykToSrgb&) = delete;
  CmykToSrgb& operator=(const CmykToSrgb&) = delete;

  void convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const;

 private:
  explicit CmykToSrgb(void* transform) : m_transform(transform) {}
  void* m_transform;
};

}  // namespace parvex_lib::image
