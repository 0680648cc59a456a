#pragma once

// The decoded image value: width × height pixels in one of ten layouts.
//
//   Raster img = Raster::make(Layout::Rgba8, 640, 480);   // zero-filled
//   std::uint8_t* row = img.row8(y);                      // 4 bytes per pixel
//   Raster rgba = to_rgba8(img);                          // any layout → 8-bit RGBA
//   Raster flat = to_jpeg_input(img);                     // 8-bit grey or RGB
//
// Samples are stored row by row, channels interleaved, without padding:
// 8-bit layouts in bytes, 16-bit layouts in uint16_t, float layouts in
// float (nominal range 0..1). Alpha is straight (not premultiplied).
//
// Every narrowing to 8 bits rounds to nearest: a 16-bit sample v becomes
// round(v × 255 / 65535), a float sample f becomes round(clamp(f, 0, 1) × 255)
// (NaN counts as 0).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace parvex_lib::image {

enum class Layout {
  Grey8,
  GreyAlpha8,
  Rgb8,
  Rgba8,
  Grey16,
  GreyAlpha16,
  Rgb16,
  Rgba16,
  RgbF32,
  RgbaF32,
};

// Channels per pixel: 1, 2, 3 or 4.
int channels(Layout layout);
// Bytes per channel sample: 1, 2 or 4.
int bytes_per_sample(Layout layout);
bool has_alpha(Layout layout);
// Bytes per pixel: channels × bytes per sample.
inline std::size_t pixel_bytes_of(Layout layout) {
  return static_cast<std::size_t>(channels(layout)) *
         static_cast<std::size_t>(bytes_per_sample(layout));
}
// The layout's name for messages ("Rgb16", "RgbaF32", ...).
const char* layout_name(Layout layout);

namespace detail {
// Pixel buffers of at least this size are recycled on a thread that holds
// a PixelBlockCache: a worker that processes photo after photo of one size
// gets its buffers back instead of fresh pages from the system, each of
// which faults on first touch. Elsewhere they are allocated and freed as
// usual.
inline constexpr std::size_t kRecycledBytes = std::size_t{1} << 20;
void* acquire_pixel_block(std::size_t bytes);
void release_pixel_block(void* block, std::size_t bytes);
struct BlockCache;
}  // namespace detail

// While it lives, the pixel blocks its thread gives back are kept for that
// thread's next images; it frees them when it goes. It lives on the
// thread's own stack (an image worker makes one), not in a thread_local
// with a destructor: MinGW's emulated thread-local storage can free such an
// object before its destructor runs at the end of the thread, which then
// frees blocks through garbage.
class PixelBlockCache {
 public:
  PixelBlockCache();
  ~PixelBlockCache();
  PixelBlockCache(const PixelBlockCache&) = delete;
  PixelBlockCache& operator=(const PixelBlockCache&) = delete;

 private:
  std::unique_ptr<detail::BlockCache> m_cache;
  detail::BlockCache* m_outer;
};

// The allocator of pixel storage: large buffers are recycled as above, and
// value-less construction leaves bytes as they are, so that a buffer about
// to be overwritten is not zero-filled first.
template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n * sizeof(T) >= detail::kRecycledBytes)
      return static_cast<T*>(detail::acquire_pixel_block(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= detail::kRecycledBytes)
      return detail::release_pixel_block(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  friend bool operator==(const PixelAllocator&, const PixelAllocator<U>&) {
    return true;
  }
};

// A raster's pixel bytes: one block from PixelAllocator and its size. A
// vector with that allocator would construct and destroy its bytes one by
// one, a loop over every byte of the image in a build without
// optimisation; this block is left as allocated and freed whole.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // `size` bytes, not initialised.
  explicit PixelBuffer(std::size_t size)
      : m_data(size != 0 ? PixelAllocator<std::uint8_t>().allocate(size) : nullptr), m_size(size) {}
  PixelBuffer(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
  PixelBuffer& operator=(PixelBuffer other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    return *this;
  }
  ~PixelBuffer() {
    if (m_data != nullptr)
      PixelAllocator<std::uint8_t>().deallocate(m_data, m_size);
  }

  std::uint8_t* data() { return m_data; }
  const std::uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_size; }

 private:
  std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
};

class Raster {
 public:
  Raster() = default;
  // A zero-filled raster. Requires width * height * bytes per pixel to fit
  // in memory; the caller checks limits before asking.
  static Raster make(Layout layout, std::uint32_t width, std::uint32_t height);
  // The same without the zero fill: every sample must be written before it
  // is read. For decoders and conversions that fill the whole image.
  static Raster make_for_overwrite(Layout layout, std::uint32_t width, std::uint32_t height);

  Layout layout() const { return m_layout; }
  std::uint32_t width() const { return m_width; }
  std::uint32_t height() const { return m_height; }
  bool empty() const { return m_width == 0 || m_height == 0; }
  // Bytes per pixel: channels × bytes per sample.
  std::size_t pixel_bytes() const;
  // Bytes per row: width × channels × bytes per sample.
  std::size_t stride() const;

  // Row `y` as raw bytes; for 16-bit and float layouts cast with row16/rowf.
  std::uint8_t* row8(std::uint32_t y) { return m_data.data() + y * stride(); }
  const std::uint8_t* row8(std::uint32_t y) const { return m_data.data() + y * stride(); }
  std::uint16_t* row16(std::uint32_t y) { return reinterpret_cast<std::uint16_t*>(row8(y)); }
  const std::uint16_t* row16(std::uint32_t y) const {
    return reinterpret_cast<const std::uint16_t*>(row8(y));
  }
  float* rowf(std::uint32_t y) { return reinterpret_cast<float*>(row8(y)); }
  const float* rowf(std::uint32_t y) const { return reinterpret_cast<const float*>(row8(y)); }

  std::span<std::uint8_t> bytes() { return {m_data.data(), m_data.size()}; }
  std::span<const std::uint8_t> bytes() const { return {m_data.data(), m_data.size()}; }

 private:
  Layout m_layout = Layout::Rgba8;
  std::uint32_t m_width = 0;
  std::uint32_t m_height = 0;
  // operator new aligns to at least 16 bytes, so 16-bit and float rows can
  // be addressed through row16/rowf.
  PixelBuffer m_data;
};

// A 16-bit sample narrowed to 8 bits, rounded to nearest.
inline std::uint8_t narrow16(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255u + 32767u) / 65535u);
}
// A float sample narrowed to 8 bits: clamped to 0..1, scaled, rounded.
std::uint8_t narrow_float(float f);

// The image as 8-bit RGBA: grey is copied into the three colour channels, a
// missing alpha is opaque (255), wider samples are narrowed as above.
Raster to_rgba8(const Raster& img);

// The same, taking the image: one already in 8-bit RGBA is moved through
// without a copy.
Raster as_rgba8(Raster img);

// What the JPEG encoder takes: 8-bit grey and 8-bit RGB as they are; grey
// with alpha (8- or 16-bit) and 16-bit grey → 8-bit grey; RGBA (8- or
// 16-bit), 16-bit RGB and both float layouts → 8-bit RGB. Alpha is dropped,
// not composited: the colour channels keep their values.
Raster to_jpeg_input(const Raster& img);

// What the BMP encoder takes: 8-bit layouts as they are; the wider ones
// narrowed to 8 bits with the same channels (16-bit grey → grey, 16-bit grey
// with alpha → grey with alpha, 16-bit and float RGB → RGB, 16-bit and
// float RGBA → RGBA).
Raster to_bmp_input(const Raster& img);

// The EXIF/TIFF orientation (1..8) undone on the pixels, so that the result
// shows the picture upright; 1 and unknown values return the image as it is.
// 5 to 8 swap width and height. Keeps the layout. It shares the rotate op's
// tiled engine, in transform_rotate.cpp.
Raster apply_orientation(Raster img, int orientation);

}  // namespace parvex_lib::image
