// Many rounds of a mixed image batch on several worker threads in one
// process, every output compared byte for byte with what the same chain
// writes on the test's own thread. Workers start, share the heap and end
// many times here, as they do in a long session of the program: a heap
// that one worker corrupts, or a block that two threads use at once, shows
// as a wrong output or a crash in a later round. The Windows build runs it
// under Wine too.
//
// PARVEX_STRESS_ROUNDS sets the number of rounds (6 unless set) and
// PARVEX_STRESS_THREADS the workers (4), for a long run by hand, e.g. under
// Wine with WINEDEBUG=warn+heap.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/codec.hpp"
#include "image/image.hpp"
#include "platform/platform.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "unit/image/chain_fixture.hpp"

namespace parvex_lib::image {
namespace {

namespace fs = std::filesystem;
using codec_testing::chain;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

// A positive number from the environment variable `name`, else `otherwise`.
int setting(const char* name, int otherwise) {
  const auto set = platform::get_env(name);
  const int n = set ? std::atoi(set->c_str()) : 0;
  return n > 0 ? n : otherwise;
}

const int kRounds = setting("PARVEX_STRESS_ROUNDS", 6);
const unsigned kWorkers = static_cast<unsigned>(setting("PARVEX_STRESS_THREADS", 4));
constexpr int kFilesPerJob = 4;
constexpr std::uint32_t kThumbnailSide = 256;

// A smooth picture, red across and green down, so that a resize or a lossy
// encoder changes it little and a wrong block of pixels changes it much.
Raster gradient(Layout layout, std::uint32_t w, std::uint32_t h) {
  Raster img = Raster::make(layout, w, h);
  const int ch = channels(layout);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = img.row8(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = row + std::size_t{x} * ch;
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = 96;
      if (ch == 4)
        p[3] = 200;
    }
  }
  return img;
}

// One chain of the batch: its inputs' name and bytes, its ops ("MARK"
// stands for the watermark picture's path) and the size it must write.
struct Job {
  const char* what;
  const char* stem;
  const char* input_extension;
  std::string input;
  std::string ops;
  const char* output_extension;
  std::uint32_t width;
  std::uint32_t height;
};

std::vector<Job> jobs(const std::string& mark) {
  const std::string png_800 = *encode_png(gradient(Layout::Rgb8, 800, 600));
  const std::string png_1000 = *encode_png(gradient(Layout::Rgb8, 1000, 800));
  const std::string jpeg_1000 = *encode_jpeg(gradient(Layout::Rgb8, 1000, 800), 90);
  return {
      {"resized up, kept aspect", "up", "png", png_800,
       R"([{"type":"resize","width":1600,"height":1200,"keep_aspect":true}])", "png", 1600, 1200},
      {"text and picture watermarks", "marked", "png", png_1000,
       R"([{"type":"watermark","text":"Parvex 水印","font_size":36,"color":"#FFFFFFC0",)"
       R"("position":"bottom-right"},{"type":"image_watermark","image_path":")" +
           parvex_test::json_escaped(mark) +
           R"(","position":"bottom-right","opacity":0.6},{"type":"convert","format":"jpeg"}])",
       "jpeg", 1000, 800},
      {"rotated to WebP", "turned", "jpg", jpeg_1000,
       R"([{"type":"rotate","degrees":90},{"type":"convert","format":"webp","quality":80}])",
       "webp", 800, 1000},
      {"shrunk, framed and cut", "framed", "png", png_800,
       R"([{"type":"resize","width":400,"keep_aspect":true},{"type":"border","width":6,)"
       R"("color":"#202020"},{"type":"round_corner","radius":24},)"
       R"({"type":"crop","x":10,"y":10,"width":380,"height":280},{"type":"compress","quality":85},)"
       R"({"type":"convert","format":"jpg"}])",
       "jpg", 380, 280},
      {"shrunk to AVIF", "small", "jpg", jpeg_1000,
       R"([{"type":"resize","width":320,"keep_aspect":true},{"type":"convert","format":"avif"}])",
       "avif", 320, 256},
  };
}

std::string name_of(const Job& job, int index, const char* extension) {
  return std::string(job.stem) + std::to_string(index) + "." + extension;
}

// What each job writes when its chain runs on this thread alone, checked
// for its size; the worker rounds must write exactly these bytes.
std::vector<std::string> references(const std::vector<Job>& all, const TempDir& dir) {
  std::vector<std::string> out;
  for (const Job& job : all) {
    write_text(dir / name_of(job, 0, job.input_extension), job.input);
    ImageResult r = process_image(dir.text(name_of(job, 0, job.input_extension)), chain(job.ops));
    EXPECT_FALSE(r.error.has_value()) << job.what << ": " << r.error.value_or("");
    EXPECT_EQ(r.width, job.width) << job.what;
    EXPECT_EQ(r.height, job.height) << job.what;
    out.push_back(read_text(dir / name_of(job, 0, job.output_extension)));
    auto decoded = decode_image_file(dir / name_of(job, 0, job.output_extension));
    EXPECT_TRUE(decoded && decoded->width() == job.width && decoded->height() == job.height)
        << job.what;
  }
  return out;
}

// One run of `job` over its files in `dir` on the workers; every output
// must be the reference.
void run_job(const Job& job, const std::string& reference, const TempDir& dir, int round) {
  std::vector<std::string> files;
  for (int i = 0; i < kFilesPerJob; ++i) {
    write_text(dir / name_of(job, i, job.input_extension), job.input);
    files.push_back(dir.text(name_of(job, i, job.input_extension)));
  }
  undo::UndoState undo_state;
  std::vector<ImageResult> results = execute_image_ops(files, chain(job.ops), undo_state);
  ASSERT_EQ(results.size(), files.size()) << job.what << ", round " << round;
  for (int i = 0; i < kFilesPerJob; ++i) {
    const ImageResult& r = results[static_cast<std::size_t>(i)];
    ASSERT_FALSE(r.error.has_value()) << job.what << ", round " << round << ": " << *r.error;
    EXPECT_EQ(r.new_path, dir.text(name_of(job, i, job.output_extension)));
    EXPECT_EQ(r.width, job.width);
    EXPECT_EQ(r.height, job.height);
    EXPECT_TRUE(read_text(dir / name_of(job, i, job.output_extension)) == reference)
        << job.what << ", round " << round << ", file " << i
        << ": the output differs from the one written on a single thread";
  }
}

// Thumbnails of every output, made on several threads at once, as the
// page asks for them while a run goes on; each must be the reference's.
void thumbnails_at_once(const std::vector<std::string>& paths,
                        const std::vector<std::string>& expected, int round) {
  std::vector<std::string> made(paths.size());
  std::vector<std::string> errors(paths.size());
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < kWorkers; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < paths.size(); i += kWorkers) {
          auto thumb = make_thumbnail(paths[i], kThumbnailSide);
          if (thumb)
            made[i] = std::move(thumb->jpeg);
          else
            errors[i] = thumb.error();
        }
      });
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(errors[i], "") << paths[i];
    EXPECT_TRUE(made[i] == expected[i]) << "round " << round << ": the thumbnail of " << paths[i]
                                        << " differs from the one made on a single thread";
  }
}

class ImageStress : public ::testing::Test {
 protected:
  void SetUp() override {
    parvex_test::set_env_var("PARVEX_IMAGE_THREADS", std::to_string(kWorkers));
  }
  void TearDown() override { parvex_test::unset_env_var("PARVEX_IMAGE_THREADS"); }
};

TEST_F(ImageStress, RoundsOfAMixedBatchOnWorkersWriteWhatOneThreadWrites) {
  TempDir reference_dir;
  write_text(reference_dir / "mark.png", *encode_png(gradient(Layout::Rgba8, 160, 80)));
  const std::vector<Job> all = jobs(reference_dir.text("mark.png"));
  const std::vector<std::string> expected = references(all, reference_dir);
  ASSERT_FALSE(HasFailure()) << "the single-thread references did not come out right";
  std::vector<std::string> expected_thumbnails;
  for (const Job& job : all) {
    auto thumb =
        make_thumbnail(reference_dir.text(name_of(job, 0, job.output_extension)), kThumbnailSide);
    ASSERT_TRUE(thumb) << thumb.error();
    expected_thumbnails.push_back(thumb->jpeg);
  }

  for (int round = 0; round < kRounds; ++round) {
    TempDir dir;
    std::vector<std::string> outputs;
    std::vector<std::string> outputs_expected;
    for (std::size_t j = 0; j < all.size(); ++j) {
      run_job(all[j], expected[j], dir, round);
      for (int i = 0; i < kFilesPerJob; ++i) {
        outputs.push_back(dir.text(name_of(all[j], i, all[j].output_extension)));
        outputs_expected.push_back(expected_thumbnails[j]);
      }
    }
    thumbnails_at_once(outputs, outputs_expected, round);
    ASSERT_FALSE(HasFailure()) << "stopped after round " << round;
  }
}

}  // namespace
}  // namespace parvex_lib::image
