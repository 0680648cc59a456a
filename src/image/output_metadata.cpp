// Writing an input's metadata and colour profile into its output.

#include "image/output_metadata.hpp"

#include <libdeflate.h>
#include <webp/mux.h>

#include <memory>

namespace parvex_lib::image {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// The signature, then IHDR's length, type, 13 bytes of data and its CRC.
constexpr std::size_t kAfterIhdr = 8 + 8 + 13 + 4;

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type);
  out.append(data);
  put_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

std::string zlib_compressed(std::string_view data) {
  std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(9));
  if (!c)
    return {};
  std::string out(libdeflate_zlib_compress_bound(c.get(), data.size()), '\0');
  out.resize(libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

// iCCP: a profile name, a NUL, compression method 0 and the zlib stream.
std::string iccp_data(std::string_view icc) {
  std::string compressed = zlib_compressed(icc);
  if (compressed.empty())
    return {};
  std::string data("ICC Profile");
  data.push_back('\0');
  data.push_back('\0');
  return data + compressed;
}

// iTXt: keyword, NUL, not compressed (0, 0), empty language and translated
// keyword (each ended by a NUL), the text.
std::string xmp_itxt_data(std::string_view xmp) {
  std::string data("XML:com.adobe.xmp");
  data.append(5, '\0');
  data.append(xmp);
  return data;
}

bool starts_with_ihdr(std::string_view png) {
  return png.size() >= kAfterIhdr && png.starts_with(kPngSignature) &&
         png.substr(12, 4) == "IHDR" && png.substr(8, 4) == std::string_view("\0\0\0\x0d", 4);
}

struct MuxDelete {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// Sets one chunk of `mux` to `data` (copied); an empty `data` sets none.
bool set_webp_chunk(WebPMux* mux, const char (&fourcc)[5], std::string_view data) {
  if (data.empty())
    return true;
  WebPData chunk{reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
  return WebPMuxSetChunk(mux, fourcc, &chunk, 1) == WEBP_MUX_OK;
}

// The WebP file with EXIF (TIFF-structured, as the format asks), XMP and
// ICCP chunks, put in by libwebpmux, which also sets the extended header's
// flags; the file as it was when libwebpmux refuses it.
std::string webp_with_metadata(std::string webp, const metadata::Carried& carried) {
  std::string exif = carried.exif_block();
  std::string xmp = carried.xmp_packet();
  if (exif.empty() && xmp.empty() && carried.icc().empty())
    return webp;
  WebPData input{reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size()};
  std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxCreate(&input, 0));
  if (!mux || !set_webp_chunk(mux.get(), "EXIF", exif) || !set_webp_chunk(mux.get(), "XMP ", xmp) ||
      !set_webp_chunk(mux.get(), "ICCP", carried.icc()))
    return webp;
  WebPData output{};
  if (WebPMuxAssemble(mux.get(), &output) != WEBP_MUX_OK)
    return webp;
  std::string assembled(reinterpret_cast<const char*>(output.bytes), output.size);
  WebPDataClear(&output);
  return assembled;
}

}  // namespace

std::string_view fate_name(MetadataFate fate) {
  switch (fate) {
    case MetadataFate::Kept:
      return "kept";
    case MetadataFate::Removed:
      return "removed";
    case MetadataFate::None:
      return "none";
  }
  return "none";
}

bool holds_metadata(std::string_view format) {
  return format == "jpeg" || format == "png" || format == "webp" || format == "avif";
}

std::string insert_png_metadata(std::string png, std::string_view exif, std::string_view xmp,
                                std::string_view icc) {
  if (!starts_with_ihdr(png) || (exif.empty() && xmp.empty() && icc.empty()))
    return png;
  std::string chunks;
  if (std::string iccp = icc.empty() ? std::string() : iccp_data(icc); !iccp.empty())
    put_chunk(chunks, "iCCP", iccp);
  if (!exif.empty())
    put_chunk(chunks, "eXIf", exif);
  if (!xmp.empty())
    put_chunk(chunks, "iTXt", xmp_itxt_data(xmp));
  png.insert(kAfterIhdr, chunks);
  return png;
}

std::string embed_metadata(std::string bytes, std::string_view format,
                           const metadata::Carried& carried) {
  if (format == "jpeg")
    return carried.write_into_jpeg(std::move(bytes));
  if (format == "webp")
    return webp_with_metadata(std::move(bytes), carried);
  if (format == "png")
    return insert_png_metadata(std::move(bytes), carried.exif_block(), carried.xmp_packet(),
                               carried.icc());
  return bytes;
}

}  // namespace parvex_lib::image
