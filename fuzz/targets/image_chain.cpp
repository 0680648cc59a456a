// The image chain on a small image, as a preview runs it: decode, the
// chain's ops, encode, writing nothing. The first byte picks the input's
// extension, the second one of a fixed set of chains (every op but the
// watermarks, and each output format); the rest is the file, written to one
// temporary file of this process. A result that succeeds names an output
// of some bytes and a size.
// Only inputs that decode to at most 256 × 256 pixels go through the chain
// (told by the decoder itself), and inputs over 64 KiB are skipped: large
// pictures only spend the run's time in the resampler's inner loops.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "image/codec.hpp"
#include "image/image.hpp"
#include "json/json.hpp"
#include "targets/private_folder.hpp"

namespace image = parvex_lib::image;
namespace json = parvex_lib::json;

namespace {

struct Input {
  const char* extension;
  image::ImageFormat format;
};
constexpr std::array<Input, 6> kInputs = {{{"png", image::ImageFormat::Png},
                                           {"jpg", image::ImageFormat::Jpeg},
                                           {"gif", image::ImageFormat::Gif},
                                           {"bmp", image::ImageFormat::Bmp},
                                           {"webp", image::ImageFormat::Webp},
                                           {"tif", image::ImageFormat::Tiff}}};

constexpr std::array<const char*, 9> kChains = {
    R"([])",
    R"([{"type":"resize","width":7,"keep_aspect":true}])",
    R"([{"type":"resize","height":3,"keep_aspect":false},{"type":"convert","format":"png"}])",
    R"([{"type":"rotate","degrees":90},{"type":"convert","format":"png"}])",
    R"([{"type":"rotate","degrees":33.5},{"type":"convert","format":"webp","quality":60}])",
    R"([{"type":"crop","x":1,"y":1,"width":5,"height":5},{"type":"convert","format":"bmp"}])",
    R"([{"type":"border","width":3,"color":"#ff0000"},{"type":"round_corner","radius":4},
        {"type":"convert","format":"jpeg","quality":50}])",
    R"([{"type":"strip_exif"},{"type":"compress","quality":40}])",
    R"([{"type":"convert","format":"webp","quality":100}])",
};

const std::vector<std::vector<image::ImageOp>>& chains() {
  static const std::vector<std::vector<image::ImageOp>> all = [] {
    std::vector<std::vector<image::ImageOp>> read;
    for (const char* text : kChains) {
      auto doc = json::parse(text);
      if (!doc)
        std::abort();  // the table above is wrong
      auto ops = image::decode_image_chain(*doc);
      if (!ops) {
        std::fprintf(stderr, "%s: %s\n", text, ops.error().bare().c_str());
        std::abort();
      }
      read.push_back(std::move(*ops));
    }
    return read;
  }();
  return all;
}

bool small_image(std::string_view bytes, image::ImageFormat format) {
  auto img = image::decode_image(bytes, format);
  return img && std::uint64_t{img->width()} * img->height() <= 256 * 256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (64u << 10))
    return 0;
  const Input& input = kInputs[data[0] % kInputs.size()];
  const std::vector<image::ImageOp>& chain = chains()[data[1] % chains().size()];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (!small_image(bytes, input.format))
    return 0;
  const std::filesystem::path path =
      parvex_fuzz::private_folder("image_chain") / (std::string("input.") + input.extension);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::vector<std::string> files = {path.string()};
  std::vector<image::ImageResult> results = image::preview_image_ops(files, chain);
  if (results.size() != 1)
    std::abort();
  const image::ImageResult& r = results[0];
  if (!r.error && (!r.new_path || !r.new_size || *r.new_size == 0 || !r.width || !r.height))
    std::abort();
  return 0;
}
