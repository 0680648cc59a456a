// JPEG with libjpeg-turbo's libjpeg interface: grey, RGB and CMYK inputs,
// the EXIF orientation applied, and the encoder with a quality.
//
// libjpeg reports errors by calling a function that must not return; ours
// jumps back with longjmp. The functions that call setjmp therefore hold no
// object with a destructor of its own, and everything they allocate comes
// from libjpeg's pools or from the caller.

#include <fmt/format.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// jpeglib.h needs FILE declared before it, jerror.h jpeglib.h.
#include <jerror.h>
#include <jpeglib.h>

#include "base/base.hpp"
#include "image/codec.hpp"
#include "image/color_profile.hpp"

namespace parvex_lib::image {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (a bad marker, a missing end marker, a damaged stretch of data
// that the next restart marker recovers from) are not fatal and not
// printed. A scan that meets any other marker (the end of the file, a
// table) while more than its current row of blocks is still to come is:
// libjpeg would go on to make every row left out of nothing, so that a
// file of a few hundred bytes could stand for hundreds of megabytes of
// grey.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0 || cinfo->err->msg_code != JWRN_HIT_MARKER || !cinfo->is_decompressor)
    return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  const bool restart = d->unread_marker >= JPEG_RST0 && d->unread_marker <= JPEG_RST0 + 7;
  if (!restart && d->input_iMCU_row + 1 < d->total_iMCU_rows)
    on_error(cinfo);
}

void install_errors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  err.message[0] = '\0';
}

std::uint16_t read_u16(const unsigned char* p, bool little) {
  return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t read_u32(const unsigned char* p, bool little) {
  return little ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                      std::uint32_t{p[3]} << 24
                : std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                      std::uint32_t{p[3]};
}

// The Orientation tag (0x0112) of IFD0 in an APP1 "Exif" block; 1 when the
// block is absent, malformed or has no such tag.
int exif_orientation(const unsigned char* data, std::size_t size) {
  static constexpr unsigned char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  if (size < 14 || std::memcmp(data, kExif, 6) != 0)
    return 1;
  const unsigned char* tiff = data + 6;
  std::size_t len = size - 6;
  bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
    return 1;
  std::uint32_t ifd = read_u32(tiff + 4, little);
  if (ifd > len || len - ifd < 2)
    return 1;
  std::uint16_t count = read_u16(tiff + ifd, little);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = ifd + 2 + std::size_t{i} * 12;
    if (entry + 12 > len)
      return 1;
    if (read_u16(tiff + entry, little) != 0x0112)
      continue;
    if (read_u16(tiff + entry + 2, little) != 3)
      return 1;  // SHORT
    int value = read_u16(tiff + entry + 8, little);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

int orientation_of(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1)
      continue;
    int o = exif_orientation(m->data, m->data_length);
    if (o != 1)
      return o;
  }
  return 1;
}

// A CMYK scanline to RGB. Adobe's files store the inks inverted, which is
// what libjpeg hands back for them; plain CMYK files are inverted here.
void cmyk_row_to_rgb(const JSAMPLE* in, std::uint8_t* out, JDIMENSION width, bool adobe) {
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned k = adobe ? in[3] : 255u - in[3];
    for (int c = 0; c < 3; ++c) {
      unsigned v = adobe ? in[c] : 255u - in[c];
      out[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

// The file's own CMYK profile, to convert its inks to sRGB with; nothing
// when it has none (or lcms2 cannot read it).
std::unique_ptr<CmykToSrgb> cmyk_profile(jpeg_decompress_struct& cinfo) {
  JOCTET* icc = nullptr;
  unsigned int size = 0;
  if (!jpeg_read_icc_profile(&cinfo, &icc, &size) || icc == nullptr)
    return nullptr;
  auto converter = CmykToSrgb::make(std::string_view(reinterpret_cast<const char*>(icc), size),
                                    cinfo.saw_Adobe_marker);
  std::free(icc);
  return converter;
}

// Reads every scanline into `img`: straight into its rows, several at a
// time, or through one CMYK row converted to RGB, through the file's CMYK
// profile when `profile` holds one.
void read_rows(jpeg_decompress_struct& cinfo, Raster& img, bool cmyk, const CmykToSrgb* profile) {
  auto pool = reinterpret_cast<j_common_ptr>(&cinfo);
  if (cmyk) {
    JSAMPARRAY cmyk_row = (*cinfo.mem->alloc_sarray)(pool, JPOOL_IMAGE, cinfo.output_width * 4, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
      std::uint8_t* row = img.row8(cinfo.output_scanline);
      jpeg_read_scanlines(&cinfo, cmyk_row, 1);
      if (profile != nullptr)
        profile->convert(cmyk_row[0], row, cinfo.output_width);
      else
        cmyk_row_to_rgb(cmyk_row[0], row, cinfo.output_width, cinfo.saw_Adobe_marker);
    }
    return;
  }
  constexpr JDIMENSION kBatch = 16;
  auto rows = static_cast<JSAMPARRAY>(
      (*cinfo.mem->alloc_small)(pool, JPOOL_IMAGE, sizeof(JSAMPROW) * kBatch));
  while (cinfo.output_scanline < cinfo.output_height) {
    JDIMENSION n = std::min(kBatch, cinfo.output_height - cinfo.output_scanline);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = img.row8(cinfo.output_scanline + i);
    jpeg_read_scanlines(&cinfo, rows, n);
  }
}

// The largest of 8, 4 and 2 whose reduction of an upright `width` ×
// `height` image still covers `need` (libjpeg rounds reduced sides up); 1
// (no reduction) when none does or nothing is asked.
unsigned reduction(std::uint32_t width, std::uint32_t height, const AtLeast& need) {
  if (need.longer_side == 0 && need.width == 0 && need.height == 0)
    return 1;
  for (unsigned d : {8u, 4u, 2u}) {
    std::uint32_t w = (width + d - 1) / d, h = (height + d - 1) / d;
    if (w >= need.width && h >= need.height && std::max(w, h) >= need.longer_side)
      return d;
  }
  return 1;
}

// The most libjpeg itself may allocate for one decode. A file of several
// scans (progressive, or one scan a component) is held whole as its DCT
// coefficients, two bytes a sample at full size however much the output is
// reduced: 8.6 GB for a 400-byte file saying 44552 x 64519 pixels. Twice
// the decoding limit holds every file whose pixels are within it, at any
// chroma subsampling. libjpeg-turbo keeps nothing on disk, so a file over
// this fails (JERR_NO_BACKING_STORE) before the coefficients are allocated.
// A `long`, which is 32 bits on Windows.
constexpr long kMostLibjpegBytes = static_cast<long>(2 * kMaxDecodedBytes - 1);

struct DecodeOutcome {
  int orientation = 1;
  unsigned reduction = 1;
  bool too_big = false;
  JDIMENSION width = 0;
  JDIMENSION height = 0;
  // Held here, outside the decoder's frame, so that a libjpeg error's jump
  // out of it does not leak the profile's transform.
  std::unique_ptr<CmykToSrgb> cmyk_profile;
};

// The libjpeg part of decoding; see the note at the top of the file. With a
// `cover` the image is scaled down while it is decoded (by 1/2, 1/4 or 1/8,
// the most that still covers what it asks).
bool run_decoder(std::string_view bytes, const CoverFor& cover, Raster* img, DecodeOutcome* outcome,
                 ErrorManager* err) {
  jpeg_decompress_struct cinfo;
  cinfo.err = &err->pub;
  jpeg_create_decompress(&cinfo);
  if (setjmp(err->jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.mem->max_memory_to_use = kMostLibjpegBytes;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  outcome->width = cinfo.image_width;
  outcome->height = cinfo.image_height;
  outcome->orientation = orientation_of(cinfo);
  // Orientations 5 to 8 turn the picture by a quarter.
  bool turned = outcome->orientation >= 5 && outcome->orientation <= 8;
  std::uint32_t upright_w = turned ? cinfo.image_height : cinfo.image_width;
  std::uint32_t upright_h = turned ? cinfo.image_width : cinfo.image_height;
  cinfo.scale_num = 1;
  cinfo.scale_denom = cover ? reduction(upright_w, upright_h, cover(upright_w, upright_h)) : 1;
  outcome->reduction = cinfo.scale_denom;
  jpeg_calc_output_dimensions(&cinfo);
  if (over_decode_limit(cinfo.output_width, cinfo.output_height, grey ? 1 : 3)) {
    outcome->too_big = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  *img = Raster::make_for_overwrite(grey ? Layout::Grey8 : Layout::Rgb8, cinfo.output_width,
                                    cinfo.output_height);
  if (cmyk)
    outcome->cmyk_profile = cmyk_profile(cinfo);
  jpeg_start_decompress(&cinfo);
  read_rows(cinfo, *img, cmyk, outcome->cmyk_profile.get());
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct EncodeOutcome {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

bool run_encoder(const Raster& img, int quality, HuffmanTables tables, EncodeOutcome* outcome,
                 ErrorManager* err) {
  jpeg_compress_struct cinfo;
  cinfo.err = &err->pub;
  jpeg_create_compress(&cinfo);
  if (setjmp(err->jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_mem_dest(&cinfo, &outcome->buffer, &outcome->size);
  cinfo.image_width = img.width();
  cinfo.image_height = img.height();
  bool grey = img.layout() == Layout::Grey8;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = tables == HuffmanTables::Optimised ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.row8(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

int exif_block_orientation(std::string_view app1) {
  return exif_orientation(reinterpret_cast<const unsigned char*>(app1.data()), app1.size());
}

std::expected<ReducedDecode, std::string> decode_jpeg_reduced(std::string_view bytes,
                                                              const CoverFor& cover) {
  ErrorManager err;
  install_errors(err);
  Raster img;
  DecodeOutcome outcome;
  if (!run_decoder(bytes, cover, &img, &outcome, &err)) {
    if (outcome.too_big)
      return std::unexpected(*over_decode_limit(outcome.width, outcome.height, 3));
    if (err.pub.msg_code == JERR_NO_BACKING_STORE)
      return std::unexpected(
          fmt::format("image of {} × {} pixels in several scans needs more than the decoding "
                      "limit of {} bytes to decode",
                      outcome.width, outcome.height, kMostLibjpegBytes));
    return std::unexpected(std::string(err.message));
  }
  bool turned = outcome.orientation >= 5 && outcome.orientation <= 8;
  ReducedDecode out{apply_orientation(std::move(img), outcome.orientation),
                    turned ? outcome.height : outcome.width,
                    turned ? outcome.width : outcome.height, outcome.reduction};
  return out;
}

CoverFor longer_side_of(std::uint32_t min_side) {
  if (min_side == 0)
    return nullptr;
  return [min_side](std::uint32_t, std::uint32_t) { return AtLeast{.longer_side = min_side}; };
}

std::expected<ReducedDecode, std::string> decode_jpeg_reduced(std::string_view bytes,
                                                              std::uint32_t min_side) {
  return decode_jpeg_reduced(bytes, longer_side_of(min_side));
}

CodecResult decode_jpeg(std::string_view bytes) {
  return TRY(decode_jpeg_reduced(bytes, nullptr)).image;
}

EncodeResult encode_jpeg(const Raster& img, int quality, HuffmanTables tables) {
  if (img.empty())
    return std::unexpected(
        fmt::format("a JPEG cannot hold an image of {} × {} pixels", img.width(), img.height()));
  quality = std::clamp(quality, 1, 100);
  bool direct = img.layout() == Layout::Grey8 || img.layout() == Layout::Rgb8;
  Raster converted = direct ? Raster() : to_jpeg_input(img);
  ErrorManager err;
  install_errors(err);
  EncodeOutcome outcome;
  bool ok = run_encoder(direct ? img : converted, quality, tables, &outcome, &err);
  std::string out;
  if (ok)
    out.assign(reinterpret_cast<const char*>(outcome.buffer), outcome.size);
  std::free(outcome.buffer);
  if (!ok)
    return std::unexpected(std::string(err.message));
  return out;
}

}  // namespace parvex_lib::image
