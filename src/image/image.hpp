#pragma once

// Batch image processing: the operation chain, the per-file step and the
// multi-threaded run.
//
//   auto chain = image::decode_image_chain(args_ops);       // json::Result
//   auto results = image::execute_image_ops(files, *chain, state.undo);
//   json::Writer w;
//   image::write_image_results(w, results);
//
// Every file is decoded (the format chosen by its extension), put through
// the chain in order, and written next to itself as "{stem}.{format}": the
// format is the first Convert's, else the input's own extension, so a chain
// without a Convert rewrites its input. An output keeps its input's EXIF,
// XMP and IPTC (made true of the new pixels: upright, the new size, no
// thumbnail) unless the chain has a StripExif, and its ICC profile always,
// where its format holds them; a BMP output is converted to sRGB instead. Outputs are encoded in
// memory and replace their target only when complete, so a failure never leaves a half-written file
// where the input was. Per-file failures are results, never errors of the call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/base.hpp"
#include "json/json.hpp"
#include "undo/journal.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::image {

// ---- The operation chain ---------------------------------------------------

struct Resize {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool keep_aspect = true;
};
struct Convert {
  std::string format;
  std::optional<std::uint32_t> quality;
};
struct Compress {
  std::uint32_t quality = 0;
};
struct Rotate {
  float degrees = 0.0f;
};
struct StripExif {};
struct Watermark {
  std::string text;
  std::uint32_t font_size = 0;
  std::string color;
  std::string position;
  // A font family; empty (or absent, or null in JSON) for the default font.
  std::string font;
};
struct ImageWatermark {
  std::string image_path;
  std::string position;
  float opacity = 0.0f;
};
struct RoundCorner {
  std::uint32_t radius = 0;
};
struct Border {
  std::uint32_t width = 0;
  std::string color;
};
struct Crop {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One entry of the chain; the alternatives stand in the order of their
// "type" names: resize, convert, compress, rotate, strip_exif, watermark,
// image_watermark, round_corner, border, crop.
using ImageOp = std::variant<Resize, Convert, Compress, Rotate, StripExif, Watermark,
                             ImageWatermark, RoundCorner, Border, Crop>;

// Reads one op: an object whose "type" names the kind and whose other
// members are its fields (members the kind does not define are ignored).
// Errors are the JSON reader's: a missing "type" or field, an unknown kind
// listing the ten names, a value of the wrong type or out of range.
json::Result<ImageOp> decode_image_op(const json::Value& v);
// Reads an array of ops; the first bad op fails the whole chain.
json::Result<std::vector<ImageOp>> decode_image_chain(const json::Value& v);

// ---- Results ---------------------------------------------------------------

// What happened to one input file.
struct ImageResult {
  std::string original_path;              // as the caller passed it
  std::optional<std::string> new_path;    // the output, when one was written
  std::optional<std::string> error;       // "图片处理错误: ..." on failure
  std::uint64_t original_size = 0;        // 0 in every failure
  std::optional<std::uint64_t> new_size;  // the output's size, if readable
  // The output's format ("jpeg", "png", ...) and pixel size; none in a failure.
  std::optional<std::string> format{};
  std::optional<std::uint32_t> width{};
  std::optional<std::uint32_t> height{};
  // What became of the input's EXIF, XMP and IPTC: "kept" (written into
  // the output), "removed" (StripExif, or a format that holds none, BMP),
  // "none" (the input had none); none in a failure.
  std::optional<std::string> metadata{};

  friend bool operator==(const ImageResult&, const ImageResult&) = default;
};

// {"original_path","new_path","error","original_size","new_size","format",
// "width","height","metadata"}, absent values as null.
void write_image_result(json::Writer& w, const ImageResult& r);
void write_image_results(json::Writer& w, std::span<const ImageResult> results);

// ---- Running ---------------------------------------------------------------

// The output paths of one run, shared by its workers, so that two inputs
// mapping to the same output do not write over each other: the first to
// claim a path writes it, a later claim fails.
class OutputClaims {
 public:
  // True when `path` (compared as text, after lexical normalisation) was
  // not claimed before in this run.
  bool claim(const std::filesystem::path& path);

 private:
  Guarded<std::vector<std::filesystem::path::string_type>> m_claimed;
};

// The check made before each op of the per-file step, so that a size typed
// by mistake fails its file instead of the program: the complaint when
// applying `op` to a `width` × `height` image of `pixel_bytes` bytes per
// pixel would make a raster (the result, or a step on the way such as a
// resize's first pass or the 8-bit RGBA copy that painting ops work on)
// larger than the 512 MiB decoding limit; nothing when it fits. Ops that
// keep or shrink the size (rotate, crop) always fit.
std::optional<std::string> op_over_limit(std::uint32_t width, std::uint32_t height,
                                         std::size_t pixel_bytes, const ImageOp& op);

// What a run hands the write of one file: the temporary name its journal
// holds, where the bytes of a file the output replaces are kept, and the
// journal that notes each output that is new. The write fills in what it
// replaced.
struct OutputSlot {
  std::filesystem::path temporary;
  std::size_t index = 0;
  undo::Backups* backups = nullptr;     // none kept when null
  undo::RunJournal* journal = nullptr;  // nothing noted when null
  bool replaced = false;                // the output replaced a file
  std::string backup_path{};            // ... whose bytes are kept here
};

// The per-file step: decode `path`, apply `chain`, encode, write (through
// the run's `slot` when given). Never fails as a call; every failure is the
// result's "error".
ImageResult process_image(std::string_view path, std::span<const ImageOp> chain,
                          OutputClaims& claims, OutputSlot* slot = nullptr);
ImageResult process_image(std::string_view path, std::span<const ImageOp> chain);

// Where a run of `chain` writes the output of `input`: "{stem}.{format}"
// beside it, the format being the first Convert's, else the input's own
// extension.
std::string output_path_for(std::string_view input, std::span<const ImageOp> chain);

// Told on the calling thread after each file of a run or a preview
// finishes: files finished so far, the total and that file's path.
using Progress = std::function<void(std::size_t done, std::size_t total, const std::string& path)>;

// What execute_image_ops would do, one record per file in order, writing
// nothing: each file is decoded and put through the chain and encoded as
// the run would, so every error the run would meet is reported, and a
// success names the output the run would write ("new_path"), its size in
// bytes ("new_size"), format and pixel size. Works on the same threads as
// the run, and tells `progress` in the same way.
std::vector<ImageResult> preview_image_ops(std::span<const std::string> files,
                                           std::span<const ImageOp> chain,
                                           const Progress& progress = {});

// The thread count of a run before it is limited by the number of files:
// a positive integer in `env_override` (PARVEX_IMAGE_THREADS) wins;
// otherwise logical processors minus 2, at least 1, and 2 when the count is
// unknown.
unsigned image_thread_count(std::optional<unsigned> logical_processors,
                            const std::optional<std::string>& env_override);

// How a run cuts `files` files among at most `threads` workers: consecutive
// slices of ceiling(files / workers) files. Empty for no files.
std::vector<std::span<const std::string>> image_slices(std::span<const std::string> files,
                                                       unsigned threads);

// Processes every file on worker threads (image_thread_count with this
// system's processors and PARVEX_IMAGE_THREADS), one slice each. Returns
// one result per handled file, in the order of `files`. The old bytes of
// every file an output replaces are kept first (undo::Backups). When at
// least one file was written, records an image_process run in the undo
// history, with those backups.
//
// `progress`, when given, is called on the calling thread after each file
// finishes, with the number finished so far, the total and that file's path.
std::vector<ImageResult> execute_image_ops(std::span<const std::string> files,
                                           std::span<const ImageOp> chain,
                                           undo::UndoState& undo_state,
                                           const Progress& progress = {},
                                           const undo::Source& source = {});

// ---- What counts as an image -------------------------------------------------

// Whether `path` names a file the image runs can decode, going by its
// extension (after the last dot of the file name, in any case) alone:
// png apng jpg jpeg jfif gif bmp ico tif tiff webp heic heif hif avif dng
// cr2 cr3 nef arw raf orf rw2. Every place that picks images out of a list
// of files asks this.
bool is_image_path(std::string_view path);

// ---- Thumbnails --------------------------------------------------------------

// A small picture of an image file for the page's lists.
struct Thumbnail {
  std::uint32_t width = 0;  // the file's own upright size, in pixels
  std::uint32_t height = 0;
  std::string jpeg;  // a JPEG whose longer side is at most the asked size
};

inline constexpr std::uint32_t kMinThumbnailSide = 16;
inline constexpr std::uint32_t kMaxThumbnailSide = 1024;

// Decodes `path` (JPEG files at reduced size, which is fast) and makes a
// JPEG no larger than `max_side` (clamped to 16..1024) on either side;
// transparent parts show white. Fails with the displayed image error
// ("图片处理错误: 解码失败 {path}: ...") when the file does not decode.
std::expected<Thumbnail, std::string> make_thumbnail(std::string_view path, std::uint32_t max_side);

}  // namespace parvex_lib::image
