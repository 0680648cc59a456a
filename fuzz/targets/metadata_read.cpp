// The metadata reader, both ways the program reads it: the facts of a file
// (read_facts, on a path: the input is written to one temporary file of
// this process, under the extension the first byte picks), and the blocks
// an output carries (Carried::read on the bytes), made true of a new image
// and written into a JPEG. Broken metadata must never fail or crash either.
// Inputs over 1 MiB are skipped: the seeds are a few kilobytes.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "image/codec.hpp"
#include "metadata/metadata.hpp"
#include "targets/private_folder.hpp"

namespace image = parvex_lib::image;
namespace metadata = parvex_lib::metadata;

namespace {

// One of each way read_facts opens a file: exiv2 on the file, HEIF with
// libheif's items as well, a movie's own header.
constexpr std::array<const char*, 8> kExtensions = {"jpg",  "png",  "tif", "webp",
                                                    "heic", "avif", "dng", "mp4"};

// A small JPEG such as the encoder writes, for the blocks to go into.
const std::string& small_jpeg() {
  static const std::string jpeg =
      *image::encode_jpeg(image::Raster::make(image::Layout::Rgb8, 8, 8), 80);
  return jpeg;
}

void read_facts_of(std::string_view bytes, const char* extension) {
  const std::filesystem::path path =
      parvex_fuzz::private_folder("metadata_read") / (std::string("input.") + extension);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  metadata::Facts facts = metadata::read_facts(path);
  for (const auto& value : facts.values) {
    if (value && value->find('/') != std::string::npos)
      std::abort();  // every value is fit for a file name
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20))
    return 0;
  const char* extension = kExtensions[data[0] % kExtensions.size()];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  read_facts_of(bytes, extension);

  metadata::Carried carried = metadata::Carried::read(bytes, "fuzz input");
  (void)carried.exif_block();
  (void)carried.xmp_packet();
  carried.make_true_of(8, 8);
  (void)carried.write_into_jpeg(small_jpeg());
  carried.strip();
  if (carried.has_metadata())
    std::abort();
  return 0;
}
