// The per-file step and the multi-threaded run.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "image/codec.hpp"
#include "image/color_profile.hpp"
#include "image/image.hpp"
#include "image/output_metadata.hpp"
#include "image/transforms.hpp"
#include "platform/platform.hpp"
#include "undo/journal.hpp"

namespace parvex_lib::image {
namespace {

namespace fs = std::filesystem;

constexpr int kDefaultJpegQuality = 75;
constexpr std::uint64_t kRgba8Bytes = 4;

// Every failure record: nothing written, sizes 0 and null.
ImageResult failed(std::string_view path, std::string message) {
  return ImageResult{std::string(path), std::nullopt, AppError::image(std::move(message)).display(),
                     0, std::nullopt};
}

// "改尺寸: 99999 × 74999 像素的结果超出 512 MiB 的处理上限"
std::string over_limit_text(std::string_view op, std::uint64_t width, std::uint64_t height) {
  return fmt::format("{}: {} × {} 像素的结果超出 {} MiB 的处理上限", op, width, height,
                     kMaxDecodedBytes >> 20);
}

// The name of an op that paints on an 8-bit RGBA copy of the image; empty
// for ops that keep the layout, and for a round corner or border that does
// nothing.
std::string_view rgba_painter(const ImageOp& op) {
  return std::visit(
      Overloaded{
          [](const RoundCorner& r) -> std::string_view { return r.radius > 0 ? "圆角" : ""; },
          [](const Border& b) -> std::string_view { return b.width > 0 ? "边框" : ""; },
          [](const Watermark&) -> std::string_view { return "加水印"; },
          [](const ImageWatermark&) -> std::string_view { return "图片水印"; },
          [](const auto&) -> std::string_view { return ""; },
      },
      op);
}

using Applied = std::expected<Raster, std::string>;

// Loads the picture of an image watermark and paints it; a picture that does
// not load, or is too large to hold, ends the file with that failure.
Applied apply_image_watermark(Raster img, const ImageWatermark& w) {
  auto mark = decode_image_file(platform::path_from_utf8(w.image_path));
  if (!mark)
    return std::unexpected(fmt::format("水印图片加载失败: {}", mark.error()));
  if (over_decode_limit(mark->width(), mark->height(), kRgba8Bytes))
    return std::unexpected(over_limit_text("图片水印", mark->width(), mark->height()));
  return image_watermark(std::move(img), *mark, w.position, w.opacity);
}

// Applies one op; `profile` is the ICC profile of the pixels, into which
// a text watermark's colour (sRGB) is converted.
Applied apply_op(Raster img, const ImageOp& op, std::string_view profile) {
  return std::visit(
      Overloaded{
          [&](const Resize& r) -> Applied {
            return resize(std::move(img), r.width, r.height,
                          r.keep_aspect ? Aspect::Keep : Aspect::Stretch);
          },
          [&](const Rotate& r) -> Applied { return rotate(std::move(img), r.degrees); },
          [&](const RoundCorner& r) -> Applied { return round_corner(std::move(img), r.radius); },
          [&](const Border& b) -> Applied { return border(std::move(img), b.width, b.color); },
          [&](const Crop& c) -> Applied { return crop(img, c.x, c.y, c.width, c.height); },
          [&](const Watermark& w) -> Applied {
            return watermark(std::move(img),
                             {w.text, w.font_size, w.color, w.position, w.font, profile});
          },
          [&](const ImageWatermark& w) { return apply_image_watermark(std::move(img), w); },
          // Convert, Compress and StripExif act when the file is written.
          [&](const Convert&) -> Applied { return std::move(img); },
          [&](const Compress&) -> Applied { return std::move(img); },
          [&](const StripExif&) -> Applied { return std::move(img); },
      },
      op);
}

// The target format name: the first Convert's, else the input's extension
// as written, else "jpeg".
std::string target_format(const fs::path& input, std::span<const ImageOp> chain) {
  for (const ImageOp& op : chain)
    if (auto* c = std::get_if<Convert>(&op))
      return c->format;
  std::optional<std::string> ext = file_extension(input);
  if (!ext || !platform::is_valid_utf8(*ext))
    return "jpeg";
  return *ext;
}

// The quality of the first Convert that gives one or Compress, else 75.
int jpeg_quality(std::span<const ImageOp> chain) {
  for (const ImageOp& op : chain) {
    if (auto* c = std::get_if<Convert>(&op); c && c->quality)
      return static_cast<int>(std::min<std::uint32_t>(*c->quality, 100));
    if (auto* c = std::get_if<Compress>(&op))
      return static_cast<int>(std::min<std::uint32_t>(c->quality, 100));
  }
  return kDefaultJpegQuality;
}

// "{parent}/{stem}.{format}"; the stem is the name without its last
// extension (the whole name when it has none or only a leading dot).
fs::path output_path(const fs::path& input, std::string_view format) {
  fs::path name = input.filename().stem();
  name += "." + std::string(format);
  fs::path parent = input.parent_path();
  return parent.empty() ? name : parent / name;
}

// The file of `format`: JPEG, PNG, BMP, WebP or AVIF, the lossy ones at
// the chain's quality; any other name gets a JPEG at the default quality.
// `carried` goes into an AVIF; the other encoders write no metadata.
EncodeResult encode_for(const Raster& img, std::string_view format, std::span<const ImageOp> chain,
                        const metadata::Carried* carried = nullptr) {
  if (format == "jpg" || format == "jpeg")
    return encode_jpeg(img, jpeg_quality(chain));
  if (format == "png")
    return encode_png(img);
  if (format == "bmp")
    return encode_bmp(img);
  if (format == "webp")
    return encode_webp(img, jpeg_quality(chain));
  if (format == "avif")
    return encode_avif(img, jpeg_quality(chain), carried);
  return encode_jpeg(img, kDefaultJpegQuality);
}

// The format encode_for() writes for `format`.
std::string encoded_format_name(std::string_view format) {
  if (format == "png" || format == "bmp" || format == "webp" || format == "avif")
    return std::string(format);
  return "jpeg";
}

std::uint64_t size_or_zero(const fs::path& p) {
  auto stat = platform::stat_following_links(p);
  return stat ? stat->size : 0;
}

// A result with the position of its file in the run's list.
struct Arrival {
  std::size_t index;
  ImageResult result;
};

// The unbounded queue between the workers and the command's thread. Each
// worker is one sender; the receiver is done once every sender has left
// and the queue is empty.
class ResultQueue {
 public:
  explicit ResultQueue(std::size_t senders) : m_senders(senders) {}

  void push(Arrival a) {
    {
      std::lock_guard lock(m_mutex);
      m_items.push_back(std::move(a));
    }
    m_ready.notify_one();
  }
  void sender_left() {
    {
      std::lock_guard lock(m_mutex);
      --m_senders;
    }
    m_ready.notify_one();
  }
  std::optional<Arrival> pop() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_items.empty() || m_senders == 0; });
    if (m_items.empty())
      return std::nullopt;
    Arrival a = std::move(m_items.front());
    m_items.pop_front();
    return a;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Arrival> m_items;
  std::size_t m_senders;
};

// The per-file step of a run or a preview: the result for the file at a
// position of the list.
using FileStep = std::function<ImageResult(std::size_t index)>;

// One worker: its slice in order, each result sent as soon as it is made,
// each file's pixel buffers kept for the next.
void run_slice(std::size_t first_index, std::size_t count, const FileStep& step,
               ResultQueue& queue) {
  struct Leave {
    ResultQueue& q;
    ~Leave() { q.sender_left(); }
  } leave{queue};
  PixelBlockCache recycled;
  for (std::size_t i = first_index; i < first_index + count; ++i)
    queue.push(Arrival{i, step(i)});
}

// Runs `step` for every file on worker threads (image_thread_count with
// this system's processors and PARVEX_IMAGE_THREADS), one slice each, and
// returns the results in the order of `files`; `progress` is told on this
// thread as each file finishes.
std::vector<ImageResult> on_workers(std::span<const std::string> files, const FileStep& step,
                                    const Progress& progress) {
  unsigned threads =
      image_thread_count(platform::logical_processors(), platform::get_env("PARVEX_IMAGE_THREADS"));
  auto slices = image_slices(files, threads);
  ResultQueue queue(slices.size());
  std::vector<std::thread> workers;
  workers.reserve(slices.size());
  for (const auto& slice : slices) {
    std::size_t first = static_cast<std::size_t>(slice.data() - files.data());
    try {
      workers.emplace_back(run_slice, first, slice.size(), std::cref(step), std::ref(queue));
    } catch (const std::system_error& e) {
      die(fmt::format("cannot start an image worker: {}", e.what()));
    }
  }
  std::vector<Arrival> arrived;
  while (auto a = queue.pop()) {
    arrived.push_back(std::move(*a));
    if (progress)
      progress(arrived.size(), files.size(), arrived.back().result.original_path);
  }
  for (std::thread& t : workers)
    t.join();
  // Reported in the order of the input list, whatever order they finished in.
  std::sort(arrived.begin(), arrived.end(),
            [](const Arrival& a, const Arrival& b) { return a.index < b.index; });
  std::vector<ImageResult> results;
  results.reserve(arrived.size());
  for (Arrival& a : arrived)
    results.push_back(std::move(a.result));
  return results;
}

// One slot per file: its output's temporary name, named before the run
// starts so that its journal can hold them (beside the output, unique to
// the run and the file), and the run's backups and journal.
std::vector<OutputSlot> output_slots(std::span<const fs::path> outputs, undo::Backups* backups) {
  std::string run = platform::random_hex(4);
  std::vector<OutputSlot> slots(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    fs::path name = platform::path_from_utf8(fmt::format(".parvex-{}-{}-", run, i));
    name += outputs[i].filename();
    slots[i].temporary = outputs[i].has_parent_path() ? outputs[i].parent_path() / name : name;
    slots[i].index = i;
    slots[i].backups = backups;
  }
  return slots;
}

// Before an output is written: the bytes of the file it replaces are kept;
// a new output is noted, so that recovery knows the run made it.
void before_writing(const fs::path& output, OutputSlot& slot) {
  slot.replaced = platform::entry_exists(output);
  if (slot.replaced && slot.backups != nullptr)
    slot.backup_path = slot.backups->keep(output, slot.index);
  else if (!slot.replaced && slot.journal != nullptr)
    slot.journal->note(json::Value(static_cast<std::uint64_t>(slot.index)));
}

// The file was not replaced after all: its backup goes.
void after_failed_write(OutputSlot& slot) {
  if (!slot.backup_path.empty() && slot.backups != nullptr)
    slot.backups->discard(slot.index);
  slot.replaced = false;
  slot.backup_path.clear();
}

std::vector<fs::path> output_paths(std::span<const std::string> files,
                                   std::span<const ImageOp> chain) {
  std::vector<fs::path> outputs;
  outputs.reserve(files.size());
  for (const std::string& file : files) {
    fs::path input = platform::path_from_utf8(file);
    outputs.push_back(output_path(input, target_format(input, chain)));
  }
  return outputs;
}

// What recovery needs to finish the run: each file's input, output and
// temporary name, and the folder of its backups.
json::Value journal_plan(std::span<const std::string> files, std::span<const fs::path> outputs,
                         std::span<const OutputSlot> slots, const undo::Backups* backups) {
  json::Array inputs(files.begin(), files.end());
  json::Array output_texts;
  json::Array temporaries;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    output_texts.emplace_back(platform::path_to_utf8(outputs[i]));
    temporaries.emplace_back(platform::path_to_utf8(slots[i].temporary));
  }
  return json::Value(json::Object{
      {"inputs", json::Value(std::move(inputs))},
      {"outputs", json::Value(std::move(output_texts))},
      {"temporaries", json::Value(std::move(temporaries))},
      {"backups",
       backups != nullptr ? json::Value(platform::path_to_utf8(backups->folder())) : json::Value()},
  });
}

// One change per written file, with what its output replaced.
std::vector<undo::Change> undo_changes(const std::vector<ImageResult>& results,
                                       std::span<const OutputSlot> slots) {
  std::vector<undo::Change> changes;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ImageResult& r = results[i];
    if (r.new_path)
      changes.push_back({r.original_path, *r.new_path, slots[i].replaced, slots[i].backup_path});
  }
  return changes;
}

// Where the first op that changes pixels stands, when it is a Resize:
// Convert, Compress and StripExif only act when the file is written.
std::optional<std::size_t> leading_resize(std::span<const ImageOp> chain) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const ImageOp& op = chain[i];
    if (std::holds_alternative<Convert>(op) || std::holds_alternative<Compress>(op) ||
        std::holds_alternative<StripExif>(op))
      continue;
    if (std::holds_alternative<Resize>(op))
      return i;
    return std::nullopt;
  }
  return std::nullopt;
}

Size resize_target_of(const Resize& r, Size current) {
  return resize_target(current, r.width, r.height, r.keep_aspect ? Aspect::Keep : Aspect::Stretch);
}

// The leading Resize of an image decoded reduced for it: the target worked
// out on the full size, and how much of the reduced picture the full image
// spans.
struct ReducedResize {
  Size target;
  double span_width = 0;
  double span_height = 0;
};

struct Loaded {
  Raster img;
  std::optional<ReducedResize> resize;
  // What its output carries over from it.
  metadata::Carried carried;
};

// The input read once: decoded, and its metadata taken from the same bytes
// (nothing when it is broken, which the log says). Before a leading Resize
// that shrinks a JPEG by half or more, libjpeg decodes it at 1/2, 1/4 or 1/8
// (the most that still covers the target; orientation included) and
// Lanczos3 does the rest.
std::expected<Loaded, std::string> load_input(const fs::path& input, std::string_view path,
                                              std::span<const ImageOp> chain) {
  const ImageFile file = TRY(read_image_file(input));
  std::optional<std::size_t> at = leading_resize(chain);
  if (!at) {
    Raster img = TRY(decode_image(file.bytes, file.format));
    return Loaded{std::move(img), std::nullopt, metadata::Carried::read(file.bytes, path)};
  }
  const Resize& resize = std::get<Resize>(chain[*at]);
  Size target;
  CoverFor cover = [&](std::uint32_t width, std::uint32_t height) {
    target = resize_target_of(resize, {width, height});
    return AtLeast{.width = target.width, .height = target.height};
  };
  ReducedDecode decoded = TRY(decode_image_reduced(file, cover));
  metadata::Carried carried = metadata::Carried::read(file.bytes, path);
  if (decoded.reduction == 1)
    return Loaded{std::move(decoded.image), std::nullopt, std::move(carried)};
  double d = decoded.reduction;
  return Loaded{std::move(decoded.image),
                ReducedResize{target, decoded.width / d, decoded.height / d}, std::move(carried)};
}

}  // namespace

bool OutputClaims::claim(const fs::path& path) {
  fs::path::string_type key = path.lexically_normal().native();
  auto claimed = m_claimed.lock();
  if (std::find(claimed->begin(), claimed->end(), key) != claimed->end())
    return false;
  claimed->push_back(std::move(key));
  return true;
}

std::optional<std::string> op_over_limit(std::uint32_t width, std::uint32_t height,
                                         std::size_t pixel_bytes, const ImageOp& op) {
  if (auto* r = std::get_if<Resize>(&op)) {
    const Size current{width, height};
    const Size target = resize_target(current, r->width, r->height,
                                      r->keep_aspect ? Aspect::Keep : Aspect::Stretch);
    if (target == current ||
        !over_decode_limit(resample_peak_pixels(current, target), 1, pixel_bytes))
      return std::nullopt;
    return over_limit_text("改尺寸", target.width, target.height);
  }
  std::string_view painter = rgba_painter(op);
  if (painter.empty() || !over_decode_limit(width, height, kRgba8Bytes))
    return std::nullopt;
  return over_limit_text(painter, width, height);
}

namespace {

// A file put through the chain and encoded, not yet written.
struct Rendered {
  fs::path output;
  std::string format;
  std::string bytes;
  std::uint64_t original_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  MetadataFate fate = MetadataFate::None;
};

bool strips_metadata(std::span<const ImageOp> chain) {
  return std::ranges::any_of(
      chain, [](const ImageOp& op) { return std::holds_alternative<StripExif>(op); });
}

// Readies what the output of `img` in the encoded `format` carries: the
// metadata stripped when the chain asks, made true of the new pixels, a
// profile that no longer fits the pixels (a CMYK input's, a grey one on
// painted colour) dropped, and, for a format that holds no profile, the
// pixels converted to sRGB. Says what became of the input's metadata.
MetadataFate prepare_carried(metadata::Carried& carried, Raster& img,
                             std::span<const ImageOp> chain, std::string_view format) {
  const bool had = carried.has_metadata();
  if (!fits_pixels(carried.icc(), img.layout()))
    carried.set_icc({});
  if (!holds_metadata(format)) {
    img = to_srgb(std::move(img), carried.icc());
    carried = metadata::Carried{};
    return had ? MetadataFate::Removed : MetadataFate::None;
  }
  if (strips_metadata(chain))
    carried.strip();
  carried.make_true_of(img.width(), img.height());
  if (!had)
    return MetadataFate::None;
  return carried.has_metadata() ? MetadataFate::Kept : MetadataFate::Removed;
}

// A chain without a Convert writes its output under the input's own
// extension. For a format that is only read (HEIC and the camera RAW
// formats) that would put JPEG bytes over the photographer's original
// under its old name, so such a file is refused instead, saying what to add.
std::optional<std::string> unwritable_in_place(const fs::path& input,
                                               std::span<const ImageOp> chain) {
  if (std::ranges::any_of(chain,
                          [](const ImageOp& op) { return std::holds_alternative<Convert>(op); }))
    return std::nullopt;
  std::optional<std::string> ext = file_extension(input);
  std::optional<ImageFormat> format = ext ? format_from_extension(*ext) : std::nullopt;
  if (format != ImageFormat::Heif && format != ImageFormat::Raw)
    return std::nullopt;
  return fmt::format("保存失败: {} 文件只能读取，不能原样写回；请加一个“转格式”操作选择输出格式",
                     platform::lossy_utf8(*ext));
}

// The per-file step up to the write: decode, the chain, encode, and the
// claim of the output path among the run's. The failure is the file's result.
std::expected<Rendered, ImageResult> render(std::string_view path, std::span<const ImageOp> chain,
                                            OutputClaims& claims) {
  fs::path input = platform::path_from_utf8(path);
  if (auto refusal = unwritable_in_place(input, chain))
    return std::unexpected(failed(path, std::move(*refusal)));
  auto loaded = load_input(input, path, chain);
  if (!loaded)
    return std::unexpected(failed(path, fmt::format("解码失败 {}: {}", path, loaded.error())));
  std::uint64_t original_size = size_or_zero(input);
  metadata::Carried carried = std::move(loaded->carried);
  Raster img = std::move(loaded->img);
  std::optional<std::size_t> resize_at = loaded->resize ? leading_resize(chain) : std::nullopt;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const ImageOp& op = chain[i];
    if (auto too_big = op_over_limit(img.width(), img.height(), img.pixel_bytes(), op))
      return std::unexpected(failed(path, std::move(*too_big)));
    if (i == resize_at) {
      const ReducedResize& r = *loaded->resize;
      img = resample_lanczos3_spanning(std::move(img), r.target, r.span_width, r.span_height);
      continue;
    }
    auto next = apply_op(std::move(img), op, carried.icc());
    if (!next)
      return std::unexpected(failed(path, std::move(next.error())));
    img = std::move(*next);
  }
  Rendered out{{}, target_format(input, chain), {}, original_size, img.width(), img.height()};
  out.output = output_path(input, out.format);
  const std::string encoded = encoded_format_name(out.format);
  out.fate = prepare_carried(carried, img, chain, encoded);
  auto bytes = encode_for(img, out.format, chain, &carried);
  if (!bytes)
    return std::unexpected(failed(path, "保存失败: " + bytes.error()));
  out.bytes = embed_metadata(std::move(*bytes), encoded, carried);
  if (!claims.claim(out.output))
    return std::unexpected(failed(path, fmt::format("保存失败: 输出路径与本批次其他文件相同: {}",
                                                    platform::path_to_utf8(out.output))));
  return out;
}

ImageResult succeeded(std::string_view path, const Rendered& r, std::optional<std::uint64_t> size) {
  return ImageResult{std::string(path),
                     platform::path_to_utf8(r.output),
                     std::nullopt,
                     r.original_size,
                     size,
                     encoded_format_name(r.format),
                     r.width,
                     r.height,
                     std::string(fate_name(r.fate))};
}

}  // namespace

ImageResult process_image(std::string_view path, std::span<const ImageOp> chain,
                          OutputClaims& claims, OutputSlot* slot) {
  auto rendered = render(path, chain, claims);
  if (!rendered)
    return std::move(rendered.error());
  const fs::path& output = rendered->output;
  if (slot != nullptr)
    before_writing(output, *slot);
  auto written = slot != nullptr ? platform::write_file_replacing_through(output, slot->temporary,
                                                                          rendered->bytes)
                                 : platform::write_file_replacing(output, rendered->bytes);
  if (!written) {
    if (slot != nullptr)
      after_failed_write(*slot);
    return failed(path, "保存失败: " + written.error().display());
  }
  auto written_stat = platform::stat_following_links(output);
  return succeeded(path, *rendered,
                   written_stat ? std::optional(written_stat->size) : std::nullopt);
}

ImageResult process_image(std::string_view path, std::span<const ImageOp> chain) {
  OutputClaims claims;
  return process_image(path, chain, claims);
}

std::string output_path_for(std::string_view input, std::span<const ImageOp> chain) {
  fs::path in = platform::path_from_utf8(input);
  return platform::path_to_utf8(output_path(in, target_format(in, chain)));
}

std::vector<ImageResult> preview_image_ops(std::span<const std::string> files,
                                           std::span<const ImageOp> chain,
                                           const Progress& progress) {
  OutputClaims claims;
  return on_workers(
      files,
      [&](std::size_t i) -> ImageResult {
        if (!platform::exists_following_links(platform::path_from_utf8(files[i])))
          return failed(files[i], "文件不存在");
        auto rendered = render(files[i], chain, claims);
        if (!rendered)
          return std::move(rendered.error());
        return succeeded(files[i], *rendered, rendered->bytes.size());
      },
      progress);
}

unsigned image_thread_count(std::optional<unsigned> logical_processors,
                            const std::optional<std::string>& env_override) {
  if (env_override) {
    unsigned n = 0;
    const char* end = env_override->data() + env_override->size();
    auto [ptr, ec] = std::from_chars(env_override->data(), end, n);
    if (ec == std::errc() && ptr == end && n > 0)
      return n;
  }
  if (!logical_processors)
    return 2;
  return *logical_processors > 3 ? *logical_processors - 2 : 1;
}

std::vector<std::span<const std::string>> image_slices(std::span<const std::string> files,
                                                       unsigned threads) {
  std::vector<std::span<const std::string>> slices;
  if (files.empty())
    return slices;
  std::size_t workers = std::clamp<std::size_t>(threads, 1, files.size());
  std::size_t size = (files.size() + workers - 1) / workers;
  for (std::size_t at = 0; at < files.size(); at += size)
    slices.push_back(files.subspan(at, std::min(size, files.size() - at)));
  return slices;
}

std::vector<ImageResult> execute_image_ops(std::span<const std::string> files,
                                           std::span<const ImageOp> chain,
                                           undo::UndoState& undo_state, const Progress& progress,
                                           const undo::Source& source) {
  // A run cut short earlier leaves nothing behind before this one writes.
  undo::recover_unfinished_runs(undo_state);
  std::unique_ptr<undo::Backups> backups = undo::Backups::for_new_run();
  std::vector<fs::path> outputs = output_paths(files, chain);
  std::vector<OutputSlot> slots = output_slots(outputs, backups.get());
  auto journal = undo::RunJournal::begin(undo::Operation::ImageProcess,
                                         journal_plan(files, outputs, slots, backups.get()));
  if (!journal) {
    std::vector<ImageResult> refused;
    for (const std::string& file : files)
      refused.push_back(failed(file, journal.error().display()));
    return refused;
  }
  for (OutputSlot& slot : slots)
    slot.journal = &*journal;
  OutputClaims claims;
  std::vector<ImageResult> results = on_workers(
      files, [&](std::size_t i) { return process_image(files[i], chain, claims, &slots[i]); },
      progress);
  // A run that replaced nothing lets its backup folder go at once.
  if (std::ranges::none_of(slots, [](const OutputSlot& s) { return !s.backup_path.empty(); }))
    backups.reset();
  if (std::vector<undo::Change> changes = undo_changes(results, slots); !changes.empty())
    undo::record_operation(undo_state, undo::Operation::ImageProcess, changes, std::move(backups),
                           undo::RecordExtras{.source = source});
  return results;
}

}  // namespace parvex_lib::image
