// The raster value and its layout conversions.

#include "image/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace parvex_lib::image {
namespace {

// Narrows row `y` to 8 bits per sample, channels unchanged.
void narrow_row(const Raster& img, std::uint32_t y, std::uint8_t* out) {
  std::size_t samples = std::size_t{img.width()} * channels(img.layout());
  if (samples == 0)
    return;  // an empty row has no storage to copy from
  switch (bytes_per_sample(img.layout())) {
    case 1:
      std::memcpy(out, img.row8(y), samples);
      return;
    case 2: {
      const std::uint16_t* in = img.row16(y);
      for (std::size_t i = 0; i < samples; ++i)
        out[i] = narrow16(in[i]);
      return;
    }
    default: {
      const float* in = img.rowf(y);
      for (std::size_t i = 0; i < samples; ++i)
        out[i] = narrow_float(in[i]);
      return;
    }
  }
}

// Copies `width` pixels of 8-bit samples from `in_ch` to `out_ch` channels:
// grey fills the colour channels, a missing alpha is opaque, a colour pixel
// going to grey keeps its first channel (never needed by the conversions
// above, which keep grey as grey), an alpha not wanted is dropped.
void remap_row(const std::uint8_t* in, int in_ch, std::uint8_t* out, int out_ch,
               std::uint32_t width) {
  // With 2 or 4 channels the last one is alpha, so the colour count is one less and also serves as
  // the index of the alpha sample: 1 in grey-alpha, 3 in RGBA.
  bool in_alpha = in_ch == 2 || in_ch == 4;
  bool out_alpha = out_ch == 2 || out_ch == 4;
  int in_colour = in_alpha ? in_ch - 1 : in_ch;
  int out_colour = out_alpha ? out_ch - 1 : out_ch;
  for (std::uint32_t x = 0; x < width; ++x, in += in_ch, out += out_ch) {
    // A single grey value is read for each output channel: grey-alpha (90, 40) going to RGBA
    // becomes (90, 90, 90, 40), while plain grey 90 becomes (90, 90, 90, 255).
    for (int c = 0; c < out_colour; ++c)
      out[c] = in[in_colour == 1 ? 0 : c];
    if (out_alpha)
      out[out_colour] = in_alpha ? in[in_colour] : 255;
  }
}

// Converts row by row to an 8-bit target layout. Depth is reduced first and channels are
// rearranged second, so remap_row only has to deal with bytes.
Raster convert8(const Raster& img, Layout target) {
  Raster out = Raster::make_for_overwrite(target, img.width(), img.height());
  int in_ch = channels(img.layout());
  int out_ch = channels(target);
  bool same_channels = in_ch == out_ch;
  // One row of scratch space, reused for the whole image. It stays empty when the channel counts
  // match, because narrow_row then writes straight into the output.
  std::vector<std::uint8_t> narrowed(same_channels ? 0 : std::size_t{img.width()} * in_ch);
  for (std::uint32_t y = 0; y < img.height(); ++y) {
    if (same_channels) {
      narrow_row(img, y, out.row8(y));
      continue;
    }
    narrow_row(img, y, narrowed.data());
    remap_row(narrowed.data(), in_ch, out.row8(y), out_ch, img.width());
  }
  return out;
}

Layout eight_bit_of_channels(int ch) {
  switch (ch) {
    case 1:
      return Layout::Grey8;
    case 2:
      return Layout::GreyAlpha8;
    case 3:
      return Layout::Rgb8;
    default:
      return Layout::Rgba8;
  }
}

}  // namespace

namespace detail {

// The blocks a thread has given back, kept for its next image up to a
// total size; freed with the PixelBlockCache that holds it.
struct BlockCache {
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (const Block& b : m_blocks)
      ::operator delete(b.data);
  }
  void* take(std::size_t bytes) {
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
      if (m_blocks[i].bytes != bytes)
        continue;
      void* data = m_blocks[i].data;
      m_total -= bytes;
      m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(i));
      return data;
    }
    return nullptr;
  }
  void give(void* data, std::size_t bytes) {
    if (bytes > kMaxCachedBytes)
      return ::operator delete(data);
    while (m_total + bytes > kMaxCachedBytes) {  // the oldest go first
      ::operator delete(m_blocks.front().data);
      m_total -= m_blocks.front().bytes;
      m_blocks.erase(m_blocks.begin());
    }
    m_blocks.push_back(Block{data, bytes});
    m_total += bytes;
  }

 private:
  // Enough for a 12-megapixel RGB photo and the buffers of its resize.
  static constexpr std::size_t kMaxCachedBytes = std::size_t{96} << 20;
  struct Block {
    void* data;
    std::size_t bytes;
  };
  std::vector<Block> m_blocks;
  // The sum of the sizes in m_blocks; take() and give() must change both together.
  std::size_t m_total = 0;
};

namespace {
// The calling thread's cache, if it holds one: a plain pointer, which
// thread-local storage holds without a destructor.
thread_local BlockCache* t_cache = nullptr;
}  // namespace

void* acquire_pixel_block(std::size_t bytes) {
  if (t_cache != nullptr)
    if (void* block = t_cache->take(bytes))
      return block;
  return ::operator new(bytes);
}

void release_pixel_block(void* block, std::size_t bytes) {
  if (t_cache != nullptr)
    return t_cache->give(block, bytes);
  ::operator delete(block);
}

}  // namespace detail

PixelBlockCache::PixelBlockCache()
    : m_cache(std::make_unique<detail::BlockCache>()), m_outer(detail::t_cache) {
  detail::t_cache = m_cache.get();
}

PixelBlockCache::~PixelBlockCache() {
  detail::t_cache = m_outer;
}

int channels(Layout layout) {
  switch (layout) {
    case Layout::Grey8:
    case Layout::Grey16:
      return 1;
    case Layout::GreyAlpha8:
    case Layout::GreyAlpha16:
      return 2;
    case Layout::Rgb8:
    case Layout::Rgb16:
    case Layout::RgbF32:
      return 3;
    case Layout::Rgba8:
    case Layout::Rgba16:
    case Layout::RgbaF32:
      return 4;
  }
  return 4;
}

int bytes_per_sample(Layout layout) {
  switch (layout) {
    case Layout::Grey8:
    case Layout::GreyAlpha8:
    case Layout::Rgb8:
    case Layout::Rgba8:
      return 1;
    case Layout::Grey16:
    case Layout::GreyAlpha16:
    case Layout::Rgb16:
    case Layout::Rgba16:
      return 2;
    case Layout::RgbF32:
    case Layout::RgbaF32:
      return 4;
  }
  return 1;
}

bool has_alpha(Layout layout) {
  int ch = channels(layout);
  return ch == 2 || ch == 4;
}

const char* layout_name(Layout layout) {
  // Indexed by the enumerator's numeric value, so the order here must follow that of Layout.
  static constexpr const char* kNames[] = {"Grey8",  "GreyAlpha8",  "Rgb8",  "Rgba8",
                                           "Grey16", "GreyAlpha16", "Rgb16", "Rgba16",
                                           "RgbF32", "RgbaF32"};
  return kNames[static_cast<int>(layout)];
}

Raster Raster::make(Layout layout, std::uint32_t width, std::uint32_t height) {
  Raster r;
  r.m_layout = layout;
  r.m_width = width;
  r.m_height = height;
  r.m_data = PixelBuffer(r.stride() * height);
  if (r.m_data.size() != 0)
    std::memset(r.m_data.data(), 0, r.m_data.size());
  return r;
}

Raster Raster::make_for_overwrite(Layout layout, std::uint32_t width, std::uint32_t height) {
  Raster r;
  r.m_layout = layout;
  r.m_width = width;
  r.m_height = height;
  r.m_data = PixelBuffer(r.stride() * height);
  return r;
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.m_size) {
  if (m_size != 0)
    std::memcpy(m_data, other.m_data, m_size);
}

std::size_t Raster::pixel_bytes() const {
  return pixel_bytes_of(m_layout);
}

std::size_t Raster::stride() const {
  return std::size_t{m_width} * pixel_bytes();
}

std::uint8_t narrow_float(float f) {
  // NaN fails every comparison, so the negated test catches it where f <= 0 would let it through
  // to lround.
  if (!(f > 0.0f))
    return 0;  // also NaN
  if (f >= 1.0f)
    return 255;
  // Rounds to nearest with halves going up: 0.5 gives 127.5 and so 128.
  return static_cast<std::uint8_t>(std::lround(f * 255.0f));
}

Raster to_rgba8(const Raster& img) {
  if (img.layout() == Layout::Rgba8)
    return img;
  return convert8(img, Layout::Rgba8);
}

Raster to_jpeg_input(const Raster& img) {
  if (img.layout() == Layout::Grey8 || img.layout() == Layout::Rgb8)
    return img;
  // Alpha is dropped without blending, so a transparent pixel keeps its stored colour.
  return convert8(img, channels(img.layout()) <= 2 ? Layout::Grey8 : Layout::Rgb8);
}

Raster to_bmp_input(const Raster& img) {
  if (bytes_per_sample(img.layout()) == 1)
    return img;
  // The channel count is unchanged, so convert8 only narrows the samples and any alpha survives.
  return convert8(img, eight_bit_of_channels(channels(img.layout())));
}

Raster as_rgba8(Raster img) {
  if (img.layout() == Layout::Rgba8)
    return img;
  return to_rgba8(img);
}

}  // namespace parvex_lib::image
