// The page's thumbnails of HEIF files come from the picture the file holds
// beside its image, when it is large enough, as phones store one: a file
// made here whose stored thumbnail is another colour than its image shows
// which of the two a thumbnail was made from.

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <array>
#include <cstdint>
#include <string>

#include "image/codec.hpp"
#include "image/image.hpp"
#include "support/temp_dir.hpp"

namespace parvex_lib::image {
namespace {

using parvex_test::TempDir;
using parvex_test::write_text;

heif_error append(heif_context*, const void* data, std::size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// One flat colour, encoded as AV1 into `ctx`; its handle.
heif_image_handle* encode_flat(heif_context* ctx, heif_encoder* encoder, int w, int h,
                               std::array<std::uint8_t, 3> rgb) {
  heif_image* image = nullptr;
  heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::copy(rgb.begin(), rgb.end(), plane + y * stride + x * 3);
  heif_image_handle* handle = nullptr;
  heif_context_encode_image(ctx, image, encoder, nullptr, &handle);
  heif_image_release(image);
  return handle;
}

// A 256 × 192 red image that holds a 64 × 48 blue thumbnail.
std::string red_avif_with_blue_thumbnail() {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(ctx, heif_compression_AV1, &encoder);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_image_handle* main = encode_flat(ctx, encoder, 256, 192, {220, 20, 20});
  heif_image_handle* thumb = encode_flat(ctx, encoder, 64, 48, {20, 20, 220});
  // libheif 1.15 takes the two the other way round from what its header
  // says: this makes `thumb` the thumbnail of `main` (heif-info shows so).
  heif_context_assign_thumbnail(ctx, thumb, main);
  std::string out;
  heif_writer writer{1, append};
  heif_context_write(ctx, &writer, &out);
  heif_image_handle_release(thumb);
  heif_image_handle_release(main);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
  return out;
}

// The colour in the middle of a thumbnail's JPEG.
std::array<int, 3> middle_of(const Thumbnail& t) {
  auto img = decode_image(t.jpeg, ImageFormat::Jpeg);
  EXPECT_TRUE(img.has_value());
  if (!img)
    return {};
  const std::uint8_t* p = img->row8(img->height() / 2) + (img->width() / 2) * img->pixel_bytes();
  return {p[0], p[1], p[2]};
}

TEST(HeifThumbnail, TheFilesOwnThumbnailServesWhenItIsLargeEnough) {
  TempDir dir;
  write_text(dir / "phone.avif", red_avif_with_blue_thumbnail());
  struct Case {
    std::uint32_t max_side;
    bool blue;  // made from the stored thumbnail
  };
  for (const Case& c : {Case{32, true}, Case{64, true}, Case{128, false}}) {
    SCOPED_TRACE(c.max_side);
    auto thumbnail = make_thumbnail(dir.text("phone.avif"), c.max_side);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error();
    // The size told is the image's own, whichever picture it came from.
    EXPECT_EQ(thumbnail->width, 256u);
    EXPECT_EQ(thumbnail->height, 192u);
    std::array<int, 3> rgb = middle_of(*thumbnail);
    if (c.blue) {
      EXPECT_GT(rgb[2], 150);
      EXPECT_LT(rgb[0], 80);
    } else {
      EXPECT_GT(rgb[0], 150);
      EXPECT_LT(rgb[2], 80);
    }
  }
}

}  // namespace
}  // namespace parvex_lib::image
