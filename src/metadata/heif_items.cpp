// A HEIF file's metadata items through libheif.

#include "metadata/heif_items.hpp"

#include <libheif/heif.h>

#include <memory>

namespace parvex_lib::metadata::detail {
namespace {

using Context = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using Handle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;

// The first metadata item of `type` ("Exif", "mime") with the content type
// `content` (for "mime" items), or empty.
std::string item_of(const heif_image_handle* handle, const char* type, std::string_view content) {
  heif_item_id ids[8] = {};
  int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids, 8);
  for (int i = 0; i < count; ++i) {
    // An empty `content` turns this test off, so Exif items match on `type` alone.
    if (!content.empty() && content != heif_image_handle_get_metadata_content_type(handle, ids[i]))
      continue;
    std::string data(heif_image_handle_get_metadata_size(handle, ids[i]), '\0');
    // A failed read moves on to the next listed item instead of ending the search.
    if (heif_image_handle_get_metadata(handle, ids[i], data.data()).code == heif_error_Ok)
      return data;
  }
  return {};
}

// An Exif item opens with the 32-bit big-endian offset of the TIFF header
// after those four bytes.
std::string tiff_part(std::string_view item) {
  if (item.size() < 4)
    return {};
  auto byte = [&](std::size_t i) { return std::size_t{static_cast<unsigned char>(item[i])}; };
  // Counting starts after the four length bytes: 00 00 00 06 gives 4 + 6 = 10, which skips a
  // six-byte "Exif\0\0" prefix, and zero gives 4. An offset at or past the end yields an empty
  // string.
  std::size_t offset = 4 + ((byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3));
  return offset < item.size() ? std::string(item.substr(offset)) : std::string();
}

// Returns the raw bytes of an embedded ICC profile; colour described only by nclx code points has
// no such bytes and gives an empty string.
std::string icc_of(const heif_image_handle* handle) {
  if (heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_prof &&
      heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_rICC)
    return {};
  std::string icc(heif_image_handle_get_raw_color_profile_size(handle), '\0');
  if (icc.empty() ||
      heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
    return {};
  return icc;
}

}  // namespace

bool looks_like_heif(std::string_view bytes) {
  // The length test comes first because substr throws when its start lies past the end.
  return bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp";
}

HeifItems read_heif_items(std::string_view bytes) {
  Context context(heif_context_alloc(), heif_context_free);
  // The context reads straight from `bytes`, so that memory must outlive it; the results are
  // strings of their own.
  if (!context ||
      heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr)
              .code != heif_error_Ok)
    return {};
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
    return {};
  // Declared after `context`, so the handle is released before the context is freed.
  Handle handle(primary, heif_image_handle_release);
  return HeifItems{tiff_part(item_of(primary, "Exif", "")),
                   item_of(primary, "mime", "application/rdf+xml"), icc_of(primary),
                   heif_image_handle_get_width(primary), heif_image_handle_get_height(primary)};
}

}  // namespace parvex_lib::metadata::detail
