// GIF with giflib: the first image of the file, painted on the logical
// screen (transparent where the first frame leaves it uncovered).

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base.hpp"
#include "image/codec.hpp"

namespace parvex_lib::image {
namespace {

// Decodes a GIF held in memory into an RGBA raster the size of its logical screen. decode_gif
// opens giflib on a MemoryReader and walks the records in file order: extensions may change the
// transparent index, and the first image descriptor has the canvas made and painted, which ends
// the walk. The order matters, because the index in force is the one left by the control blocks
// before that image.
struct MemoryReader {
  std::string_view bytes;
  // Never passes the end of `bytes`, so the subtraction in read_from_memory cannot wrap.
  std::size_t pos = 0;
};

// At the end of the data this returns fewer bytes than asked, or 0, which giflib takes as a failed
// read; a truncated file thus ends in an error.
int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(length), reader->bytes.size() - reader->pos);
  std::memcpy(out, reader->bytes.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

struct GifClose {
  // The close error is dropped, since a deleter has no way to report it.
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using Gif = std::unique_ptr<GifFileType, GifClose>;

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "GIF decoding failed";
}

// Reads the extension blocks, keeping the transparent colour index of a
// graphic control block.
bool read_extension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK)
    return false;
  // giflib puts the block's length in its first byte and the data after it. A control block
  // without the transparency flag sets the index back to NO_TRANSPARENT_COLOR; a malformed one
  // leaves the earlier index standing.
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
    GraphicsControlBlock gcb{};
    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
      transparent = gcb.TransparentColor;
  }
  // The remaining sub-blocks must be read up to the terminator, where `block` becomes null, or the
  // next record would be looked for inside this extension.
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK)
      return false;
  }
  return true;
}

// The file order of an image's rows: as they are, or the four passes of an
// interlaced image.
std::vector<int> row_order(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(std::max(height, 0)));
  if (!interlaced) {
    for (int y = 0; y < height; ++y)
      rows.push_back(y);
    return rows;
  }
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  // For a height of 10 the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9: each row once.
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass])
      rows.push_back(y);
  return rows;
}

// Paints the current image descriptor's pixels onto `canvas`.
std::expected<void, std::string> paint_frame(GifFileType* gif, int transparent, Raster& canvas) {
  const GifImageDesc& desc = gif->Image;
  // An image's own colour table takes precedence over the screen's.
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr)
    return std::unexpected(std::string("the GIF has no colour table"));
  std::vector<GifByteType> line(static_cast<std::size_t>(std::max(desc.Width, 0)));
  for (int y : row_order(desc.Height, desc.Interlace)) {
    // Read before the row is tested against the canvas: the lines come from one compressed stream,
    // so even a row that falls outside has to be consumed.
    if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK)
      return std::unexpected(gif_error(gif->Error));
    std::int64_t cy = std::int64_t{desc.Top} + y;
    if (cy < 0 || cy >= canvas.height())
      continue;
    std::uint8_t* row = canvas.row8(static_cast<std::uint32_t>(cy));
    for (int x = 0; x < desc.Width; ++x) {
      std::int64_t cx = std::int64_t{desc.Left} + x;
      int index = line[static_cast<std::size_t>(x)];
      // Skipped pixels keep what the canvas had. NO_TRANSPARENT_COLOR is -1 and matches no index,
      // and an index past the table, such as 5 in a table of 4 colours, is left unpainted instead
      // of read out of bounds.
      if (cx < 0 || cx >= canvas.width() || index == transparent || index >= map->ColorCount)
        continue;
      const GifColorType& c = map->Colors[index];
      std::uint8_t* px = row + cx * 4;
      px[0] = c.Red;
      px[1] = c.Green;
      px[2] = c.Blue;
      px[3] = 255;
    }
  }
  return {};
}

}  // namespace

CodecResult decode_gif(std::string_view bytes) {
  // giflib keeps a pointer to the reader, so it is declared before `gif` and outlives it.
  MemoryReader reader;
  reader.bytes = bytes;
  int error = 0;
  Gif gif(DGifOpen(&reader, read_from_memory, &error));
  if (!gif)
    return std::unexpected(gif_error(error));
  if (auto too_big = over_decode_limit(gif->SWidth, gif->SHeight, 4))
    return std::unexpected(*too_big);
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK)
      return std::unexpected(gif_error(gif->Error));
    if (type == EXTENSION_RECORD_TYPE) {
      if (!read_extension(gif.get(), transparent))
        return std::unexpected(gif_error(gif->Error));
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      // Fills gif->Image, from which paint_frame takes the frame's place, size and colour table.
      if (DGifGetImageDesc(gif.get()) != GIF_OK)
        return std::unexpected(gif_error(gif->Error));
      // The screen is allocated only for a file that holds an image.
      Raster canvas = Raster::make(Layout::Rgba8, static_cast<std::uint32_t>(gif->SWidth),
                                   static_cast<std::uint32_t>(gif->SHeight));
      TRY_VOID(paint_frame(gif.get(), transparent, canvas));
      return canvas;
    } else if (type == TERMINATE_RECORD_TYPE) {
      return std::unexpected(std::string("the GIF holds no image"));
    }
  }
}

}  // namespace parvex_lib::image
