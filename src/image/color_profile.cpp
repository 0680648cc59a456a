// Colour profiles with lcms2: pixels to sRGB for formats that hold no
// profile, CMYK to sRGB, and sRGB colours into a photo's profile.

#include "image/color_profile.hpp"

#include <lcms2.h>
#include <cstdint>

#include <memory>
#include <optional>

namespace parvex_lib::image {
namespace {

// Converts pixels and single colours between embedded ICC profiles and sRGB through lcms2. Each
// entry point opens the profile bytes, checks that their colour space suits the data, builds a
// transform and runs it; a failed check hands the input back, or gives null from `make`. The two
// owning pointers release lcms2 handles on every early return, while `CmykToSrgb` keeps its
// transform for repeated `convert` calls.
struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile open_profile(std::string_view icc) {
  if (icc.empty())
    return nullptr;
  return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

Profile srgb() {
  return Profile(cmsCreate_sRGBProfile());
}

// A grey profile with sRGB's tone curve, what grey pixels are taken as when
// a file says nothing.
Profile srgb_grey() {
  // In lcms2's order for type 4: g, a, b, c, d, giving (a·x + b)^g from d upwards and c·x below
  // it. For x = 0.5 that is (0.555 / 1.055)^2.4, about 0.214.
  const cmsFloat64Number params[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  if (curve == nullptr)
    return nullptr;
  Profile grey(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  // The profile holds its own copy of the curve, so this one is freed whether or not the profile
  // was made.
  cmsFreeToneCurve(curve);
  return grey;
}

bool is_grey(Layout layout) {
  return channels(layout) <= 2;
}

// lcms2's name for a layout; nothing for the float layouts.
std::optional<cmsUInt32Number> lcms_format(Layout layout) {
  switch (layout) {
    case Layout::Grey8:
      return TYPE_GRAY_8;
    case Layout::GreyAlpha8:
      return TYPE_GRAYA_8;
    case Layout::Rgb8:
      return TYPE_RGB_8;
    case Layout::Rgba8:
      return TYPE_RGBA_8;
    case Layout::Grey16:
      return TYPE_GRAY_16;
    case Layout::GreyAlpha16:
      return TYPE_GRAYA_16;
    case Layout::Rgb16:
      return TYPE_RGB_16;
    case Layout::Rgba16:
      return TYPE_RGBA_16;
    case Layout::RgbF32:
    case Layout::RgbaF32:
      return std::nullopt;
  }
  return std::nullopt;
}

// The colour space the profile says, read as a number: a profile may name
// one that lcms2's enumeration has no value for.
std::uint32_t colour_space(const Profile& profile) {
  return static_cast<std::uint32_t>(cmsGetColorSpace(profile.get()));
}

bool space_fits(const Profile& profile, Layout layout) {
  if (!profile)
    return false;
  return colour_space(profile) == (is_grey(layout) ? cmsSigGrayData : cmsSigRgbData);
}

}  // namespace

bool fits_pixels(std::string_view icc, Layout layout) {
  return space_fits(open_profile(icc), layout);
}

Raster to_srgb(Raster img, std::string_view icc) {
  Profile from = open_profile(icc);
  std::optional<cmsUInt32Number> format = lcms_format(img.layout());
  if (!format || img.empty() || !space_fits(from, img.layout()))
    return img;
  // The target has the same colour channels as the source, which lets one format describe both
  // sides.
  Profile to = is_grey(img.layout()) ? srgb_grey() : srgb();
  // Without the copy flag lcms2 skips the extra channel, and alpha in `out` would stay unwritten.
  Transform t(cmsCreateTransform(from.get(), *format, to.get(), *format, INTENT_PERCEPTUAL,
                                 cmsFLAGS_COPY_ALPHA));
  if (!t)
    return img;
  Raster out = Raster::make_for_overwrite(img.layout(), img.width(), img.height());
  // The count is in pixels, not bytes, so the same call serves 8-bit and 16-bit rows.
  for (std::uint32_t y = 0; y < img.height(); ++y)
    cmsDoTransform(t.get(), img.row8(y), out.row8(y), img.width());
  return out;
}

Rgba srgb_to_profile(Rgba color, std::string_view icc) {
  Profile to = open_profile(icc);
  if (!space_fits(to, Layout::Rgb8))
    return color;
  Profile from = srgb();
  Transform t(
      cmsCreateTransform(from.get(), TYPE_RGB_8, to.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
  if (!t)
    return color;
  const std::uint8_t in[3] = {color.r, color.g, color.b};
  std::uint8_t out[3] = {};
  cmsDoTransform(t.get(), in, out, 1);
  return Rgba{out[0], out[1], out[2], color.a};
}

std::unique_ptr<CmykToSrgb> CmykToSrgb::make(std::string_view icc, bool inverted) {
  Profile from = open_profile(icc);
  if (!from || colour_space(from) != cmsSigCmykData)
    return nullptr;
  Profile to = srgb();
  // The transform stays usable after both profiles close at return.
  void* t = cmsCreateTransform(from.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, to.get(),
                               TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  if (t == nullptr)
    return nullptr;
  // The private constructor is out of reach of `std::make_unique`; the new object takes over the
  // transform.
  return std::unique_ptr<CmykToSrgb>(new CmykToSrgb(t));
}

CmykToSrgb::~CmykToSrgb() {
  cmsDeleteTransform(m_transform);
}

// Reads 4 bytes and writes 3 per pixel: 100 pixels take 400 bytes in and 300 out.
void CmykToSrgb::convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const {
  cmsDoTransform(m_transform, cmyk, rgb, static_cast<cmsUInt32Number>(pixels));
}

}  // namespace parvex_lib::image
