// Image runs through the real executable over real files: previews, runs,
// the undo of a run, and the errors a caller sees.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "image/codec.hpp"
#include "integration/support/parvex_process.hpp"
#include "json/json.hpp"
#include "support/json_text.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"
#include "unit/image/codec_fixtures.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;
namespace json = parvex_lib::json;
namespace image = parvex_lib::image;

// `files` are plain paths and are quoted here, while `ops` must already be JSON text.
std::string request(int id, const std::string& cmd, const std::vector<std::string>& files,
                    const std::string& ops) {
  std::string list;
  for (const std::string& f : files)
    list += (list.empty() ? "" : ",") + json_quoted(f);
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{"files":[)" + list +
         R"(],"ops":)" + ops + "}}";
}

// `result` is pasted in as it is, so it must be JSON. The reply is compared as text, which makes
// key order matter.
std::string ok_reply(int id, const std::string& result) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":)" + result + "}";
}

// Records a test failure when the reply is not a success, so a call whose value is ignored still
// checks the outcome. The failure does not stop the test: the caller goes on with a null value and
// should assert on its type or size before it indexes.
json::Value ok_value(const std::string& reply) {
  auto doc = json::parse(reply);
  EXPECT_TRUE(doc.has_value()) << reply;
  if (!doc || doc->find("ok") == nullptr) {
    ADD_FAILURE() << reply;
    return json::Value();
  }
  // Returned by value, so the result outlives `doc`.
  return *doc->find("ok");
}

// A real picture file of `w` × `h` pixels.
std::string write_picture(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  image::Raster img = image::Raster::make(image::Layout::Rgb8, w, h);
  // The bytes count up in sevens and wrap at 256, so byte 37 is 259 - 256 = 3. The picture is the
  // same on every run, and neighbouring pixels differ.
  for (std::size_t i = 0; i < img.bytes().size(); ++i)
    img.bytes()[i] = static_cast<std::uint8_t>(i * 7);
  // Only the exact extension `.bmp` gives a BMP; every other name gets PNG bytes.
  std::string bytes =
      path.extension() == ".bmp" ? *image::encode_bmp(img) : *image::encode_png(img);
  // The bytes are also returned, so that a test can compare sizes in a reply and check later that
  // the file is unchanged or restored.
  write_text(path, bytes);
  return bytes;
}

// The output's format and pixel size, as a result lists them.
struct Output {
  // A borrowed pointer; the tests pass string literals. Leaving out the last member, as in
  // `{"jpeg", 20, 15}`, keeps the default for `metadata`.
  const char* format;
  unsigned width;
  unsigned height;
  // What became of the input's metadata; these pictures carry none.
  const char* metadata = "none";
};

// The entry of a file that was processed. Its key order must match the program's, because replies
// are compared as whole strings.
std::string result_json(const std::string& original, const std::string& new_path,
                        std::uint64_t original_size, std::uint64_t new_size, Output out) {
  return R"({"original_path":)" + json_quoted(original) + R"(,"new_path":)" +
         json_quoted(new_path) + R"(,"error":null,"original_size":)" +
         std::to_string(original_size) + R"(,"new_size":)" + std::to_string(new_size) +
         R"(,"format":")" + out.format + R"(","width":)" + std::to_string(out.width) +
         R"(,"height":)" + std::to_string(out.height) + R"(,"metadata":")" + out.metadata + "\"}";
}

// A failed file reports an original size of 0, while its new size, format, dimensions and metadata
// are null.
std::string failure_json(const std::string& original, const std::string& error) {
  return R"({"original_path":)" + json_quoted(original) + R"(,"new_path":null,"error":)" +
         json_quoted(error) + R"(,"original_size":0,"new_size":null,"format":null,"width":null,)" +
         R"("height":null,"metadata":null})";
}

// Covers both kinds of undo: the first run writes new files beside its inputs, and the second
// overwrites its input. The returned bytes `a`, `b` and `c` are the reference for the check at the
// end.
TEST(ImageRun, WritesOutputsAndItsUndoRemovesNewFilesAndRestoresRewrittenOnes) {
  TempDir data, dir;
  std::string a = write_picture(dir / "a.png", 40, 30);
  std::string b = write_picture(dir / "b.bmp", 20, 10);
  std::string c = write_picture(dir / "c.png", 8, 8);
  IpcSession ipc({"--data-dir", data.path().string()});
  // Width 20 with the aspect kept turns 40 × 30 into 20 × 15. b.bmp is already 20 wide and stays
  // 20 × 10, so only its format changes.
  std::string ops =
      R"([{"type":"resize","width":20,"keep_aspect":true},{"type":"convert","format":"jpeg","quality":80}])";
  // The missing file stands in the middle, to show that its failure does not stop the file after
  // it.
  std::string reply = ipc.request(request(
      1, "execute_image_ops", {dir.text("a.png"), dir.text("gone.gif"), dir.text("b.bmp")}, ops));
  // These must hold before the comparison below, because fs::file_size throws for a file that does
  // not exist.
  ASSERT_TRUE(fs::exists(dir / "a.jpeg")) << reply;
  ASSERT_TRUE(fs::exists(dir / "b.jpeg")) << reply;
  // The JPEG sizes depend on the encoder, so the expected ones are read from the written files.
  EXPECT_EQ(reply, ok_reply(1, "[" +
                                   result_json(dir.text("a.png"), dir.text("a.jpeg"), a.size(),
                                               fs::file_size(dir / "a.jpeg"), {"jpeg", 20, 15}) +
                                   "," +
                                   failure_json(dir.text("gone.gif"),
                                                "图片处理错误: 解码失败 " + dir.text("gone.gif") +
                                                    ": " + parvex_test::missing_file_text()) +
                                   "," +
                                   result_json(dir.text("b.bmp"), dir.text("b.jpeg"), b.size(),
                                               fs::file_size(dir / "b.jpeg"), {"jpeg", 20, 10}) +
                                   "]"));
  // Reading the output back checks the real pixels' size, and not only what the reply claims.
  auto a_out = image::decode_image_file(dir / "a.jpeg");
  ASSERT_TRUE(a_out);
  EXPECT_EQ(a_out->width(), 20u);
  EXPECT_EQ(a_out->height(), 15u);

  // A second run rewrites c.png in place; it is the newest record.
  ok_value(ipc.request(
      request(2, "execute_image_ops", {dir.text("c.png")}, R"([{"type":"rotate","degrees":90}])")));
  // The list has the newest record first: index 0 is the rotation and index 1 the first run.
  json::Value history = ok_value(ipc.request(R"({"id":3,"cmd":"list_undo"})"));
  ASSERT_EQ(history.as_array().size(), 2u);
  EXPECT_EQ(history.as_array()[0].find("description")->as_string(), "图片处理 1 个文件");
  const json::Value& first_run = history.as_array()[1];
  EXPECT_EQ(first_run.find("operation")->as_string(), "image_process");
  // gone.gif failed, so two of the three requested files are counted.
  EXPECT_EQ(first_run.find("file_count")->as_uint(), 2u);
  EXPECT_EQ(first_run.find("description")->as_string(), "图片处理 2 个文件");

  // Undoes the newest run first. The ids come from the list fetched above, which stays usable
  // while the records are removed one by one.
  for (int i = 0; i < 2; ++i) {
    std::string id = history.as_array()[i].find("id")->as_string();
    EXPECT_EQ(ipc.request(R"({"id":4,"cmd":"undo_operation","args":{"id":")" + id + "\"}}"),
              ok_reply(4, "null"));
  }
  // The first run's outputs did not exist before it, so undoing it means deleting them; its inputs
  // were never changed.
  EXPECT_FALSE(fs::exists(dir / "a.jpeg"));
  EXPECT_FALSE(fs::exists(dir / "b.jpeg"));
  EXPECT_EQ(read_text(dir / "a.png"), a);
  EXPECT_EQ(read_text(dir / "b.bmp"), b);
  // The in-place rewrite gets its old bytes back from the run's backup.
  EXPECT_EQ(read_text(dir / "c.png"), c);
  EXPECT_EQ(ipc.request(R"({"id":5,"cmd":"list_undo"})"), ok_reply(5, "[]"));
  EXPECT_EQ(ipc.finish(), 0);
}

#ifndef _WIN32
// The memory cap comes from the sanitizer's options or prlimit, both Linux's.
// A cap on the child's memory, so that a run that tries to allocate a
// result far too large dies here instead of passing on a large machine.
// AddressSanitizer reserves terabytes of address space for itself, so its
// builds cap each allocation instead of the address space.
struct MemoryCap {
  // The three members are passed to IpcSession in this order. `exe` is the program to start: in
  // the plain build that is prlimit, and the real executable then travels in `global_args`.
  std::vector<std::string> global_args;
  EnvChanges env;
  std::string exe;
};

// `global_args` are the program's own arguments. The result carries them in a form that fits the
// way the cap is applied.
MemoryCap memory_cap(const std::vector<std::string>& global_args) {
  // Above the 512 MiB limit named in the expected error, and far below the 21 GiB that the large
  // result would take.
  constexpr int kCapMiB = 1024;
#if defined(__SANITIZE_ADDRESS__)
  // Options already set in the environment are kept, and the cap is added after them, behind the
  // `:` that separates options.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited ? std::string(inherited) + ":" : "";
  return {global_args,
          {{"ASAN_OPTIONS", options + "max_allocation_size_mb=" + std::to_string(kCapMiB)}},
          ""};
#else
  // prlimit takes the address space limit in bytes: 1024 << 20 is 1073741824. The 64-bit type
  // keeps the shift from overflowing an int, which 2048 MiB would already do. Whatever follows
  // `--` is the command to run.
  std::vector<std::string> args = {"--as=" + std::to_string(std::uint64_t{kCapMiB} << 20), "--",
                                   parvex_exe()};
  // These must follow the executable, so that they reach it and are not read as options of
  // prlimit.
  args.insert(args.end(), global_args.begin(), global_args.end());
  return {args, {}, "/usr/bin/prlimit"};
#endif
}

// One file must fail by itself, and the next file, the undo record and the session must be
// unaffected.
TEST(ImageRun, AResultTooLargeForMemoryFailsItsFileAndTheProgramGoesOn) {
  TempDir data, dir;
  write_picture(dir / "wide.png", 64, 48);   // → 99999 × 74999: about 21 GiB
  write_picture(dir / "thin.png", 1, 4000);  // → 24 × 99999: fits
  MemoryCap cap = memory_cap({"--data-dir", data.path().string()});
  IpcSession ipc(cap.global_args, cap.env, cap.exe);
  // Width and height form a box that the picture has to fit. For the wide one the width decides:
  // 99999 × 48 / 64 is 74999.25, cut to 74999. For the thin one the height decides: 99999 / 4000
  // is 24.99, cut to 24.
  std::string ops = R"([{"type":"resize","width":99999,"height":99999,"keep_aspect":true}])";
  std::string reply = ipc.request(
      request(1, "execute_image_ops", {dir.text("wide.png"), dir.text("thin.png")}, ops));
  json::Value results = ok_value(reply);
  ASSERT_TRUE(results.is_array()) << reply;
  ASSERT_EQ(results.as_array().size(), 2u);
  // The message gives the size that was worked out and the limit, so the refusal comes from the
  // program's own check and not from a failed allocation.
  EXPECT_EQ(results.as_array()[0].find("error")->as_string(),
            "图片处理错误: 改尺寸: 99999 × 74999 像素的结果超出 512 MiB 的处理上限");
  EXPECT_TRUE(results.as_array()[1].find("error")->is_null()) << reply;
  // There is no convert step, so the result replaced thin.png itself.
  auto thin = image::decode_image_file(dir / "thin.png");
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->width(), 24u);
  EXPECT_EQ(thin->height(), 99999u);
  // The program still answers, and the run's record holds the file it wrote.
  json::Value history = ok_value(ipc.request(R"({"id":2,"cmd":"list_undo"})"));
  // The failed file is not counted, and it does not keep the run from being recorded.
  ASSERT_EQ(history.as_array().size(), 1u);
  EXPECT_EQ(history.as_array()[0].find("file_count")->as_uint(), 1u);
  EXPECT_EQ(ipc.finish(), 0);
}

#endif

// Takes one good picture, one file that is no picture and one call without `max_side`.
TEST(Thumbnail, AnswersASmallJpegAsADataAddressWithThePicturesOwnSize) {
  TempDir data, dir;
  write_picture(dir / "a.png", 400, 300);
  write_text(dir / "b.png", "not a picture");
  IpcSession ipc({"--data-dir", data.path().string()});
  json::Value thumb = ok_value(ipc.request(R"({"id":1,"cmd":"get_thumbnail","args":{"path":)" +
                                           json_quoted(dir.text("a.png")) + R"(,"max_side":80}})"));
  ASSERT_TRUE(thumb.is_object());
  // These are the dimensions of the source picture, not those of the thumbnail, which was limited
  // to 80 on its longer side.
  EXPECT_EQ(thumb.find("width")->as_uint(), 400u);
  EXPECT_EQ(thumb.find("height")->as_uint(), 300u);
  const std::string& url = thumb.find("data_url")->as_string();
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  // Base64 of a JPEG starts with the encoding of its FF D8 FF signature.
  EXPECT_TRUE(url.substr(prefix.size()).starts_with("/9j/")) << url.substr(0, 40);
  // Position 0 means that the reply starts with this text. The rest, with the path and the
  // decoder's own message, is left open.
  EXPECT_EQ(ipc.request(R"({"id":2,"cmd":"get_thumbnail","args":{"path":)" +
                        json_quoted(dir.text("b.png")) + R"(,"max_side":80}})")
                .find(R"({"id":2,"error":"图片处理错误: 解码失败 )"),
            0u);
  // The missing key is reported before the path matters, so x.png need not exist.
  EXPECT_EQ(ipc.request(R"({"id":3,"cmd":"get_thumbnail","args":{"path":"x.png"}})"),
            R"({"id":3,"error":"command get_thumbnail missing required key max_side"})");
  EXPECT_EQ(ipc.finish(), 0);
}

// The preview must give the same kind of entry as a run, with the exact output size. At 3 bytes a
// pixel, a row of 4 takes 12 bytes, already a multiple of four, so the BMP needs no padding and
// comes to 102 bytes.
TEST(ImageRun, PreviewReportsWhatTheRunWouldWriteAndWritesNothing) {
  TempDir data, dir;
  std::string a = write_picture(dir / "a.png", 4, 4);
  IpcSession ipc({"--data-dir", data.path().string()});
  // A BMP of 4 × 4 pixels is a 54-byte header and 4 rows of 12 bytes.
  EXPECT_EQ(
      ipc.request(request(1, "preview_image_ops", {dir.text("a.png"), dir.text("gone.png")},
                          R"([{"type":"convert","format":"bmp"}])")),
      ok_reply(1, "[" +
                      result_json(dir.text("a.png"), dir.text("a.bmp"), a.size(), 54 + 4 * 12,
                                  {"bmp", 4, 4}) +
                      "," + failure_json(dir.text("gone.png"), "图片处理错误: 文件不存在") + "]"));
  EXPECT_FALSE(fs::exists(dir / "a.bmp"));
  // A run without files is a success with an empty result, and it leaves no undo record either, as
  // the next line shows.
  EXPECT_EQ(ipc.request(request(2, "execute_image_ops", {}, "[]")), ok_reply(2, "[]"));
  EXPECT_EQ(ipc.request(R"({"id":3,"cmd":"list_undo"})"), ok_reply(3, "[]"));
  EXPECT_EQ(ipc.finish(), 0);
}

// The run and its preview must refuse the same chains with the same words, apart from the
// command's name.
TEST(ImageRun, AMalformedChainFailsTheCommandBeforeAnyFileIsTouched) {
  TempDir data, dir;
  std::string a = write_picture(dir / "a.png", 4, 4);
  IpcSession ipc({"--data-dir", data.path().string()});
  // The order is part of the expected message, so a new operation has to be added here at the
  // place where the program lists it.
  const std::string kinds =
      "expected one of `resize`, `convert`, `compress`, `rotate`, `strip_exif`, `watermark`, "
      "`image_watermark`, `round_corner`, `border`, `crop`";
  for (const char* cmd : {"execute_image_ops", "preview_image_ops"}) {
    // The first step is valid on purpose. If steps were carried out as they are read, a.bmp would
    // exist by the time `blur` is refused.
    EXPECT_EQ(ipc.request(request(1, cmd, {dir.text("a.png")},
                                  R"([{"type":"convert","format":"bmp"},{"type":"blur"}])")),
              R"({"id":1,"error":)" +
                  json_quoted("invalid args `ops` for command `" + std::string(cmd) +
                              "`: unknown variant `blur`, " + kinds) +
                  "}");
    // The type is known here but a value is out of range: widths are unsigned, so -5 is refused
    // while the arguments are read.
    EXPECT_EQ(ipc.request(request(2, cmd, {dir.text("a.png")},
                                  R"([{"type":"resize","width":-5,"keep_aspect":true}])")),
              R"({"id":2,"error":)" +
                  json_quoted("invalid args `ops` for command `" + std::string(cmd) +
                              "`: invalid value: integer `-5`, expected u32") +
                  "}");
    EXPECT_EQ(
        ipc.request(R"({"id":3,"cmd":")" + std::string(cmd) + R"(","args":{"ops":[]}})"),
        R"({"id":3,"error":"command )" + std::string(cmd) + R"( missing required key files"})");
  }
  // Neither the valid first step nor the resize left a trace, under either command.
  EXPECT_FALSE(fs::exists(dir / "a.bmp"));
  EXPECT_EQ(read_text(dir / "a.png"), a);
  EXPECT_EQ(ipc.request(R"({"id":4,"cmd":"list_undo"})"), ok_reply(4, "[]"));
  EXPECT_EQ(ipc.finish(), 0);
}

// One run reads every format the program decodes, and writes every format
// it encodes: each input is turned and written as PNG, JPEG or BMP.
TEST(ImageRun, ReadsEveryFormatAndWritesEachEncoder) {
  namespace fixtures = image::codec_testing;
  // Each input has its own base name, because outputs take the input's name with a new extension.
  // With a shared name, the two PNG results would overwrite each other.
  TempDir data, dir;
  // The sides differ so that a quarter turn shows in the size: 16 × 12 becomes 12 × 16.
  image::Raster img = image::Raster::make(image::Layout::Rgb8, 16, 12);
  for (std::size_t i = 0; i < img.bytes().size(); ++i)
    img.bytes()[i] = static_cast<std::uint8_t>(i * 7);
  write_text(dir / "a_jpg.jpg", *image::encode_jpeg(img, 90));
  write_text(dir / "a_png.png", *image::encode_png(img));
  write_text(dir / "a_bmp.bmp", *image::encode_bmp(img));
  fixtures::write_tiff(dir / "a_tif.tif", img);
  // A single frame that fills the 16 × 12 canvas, with each pixel set to colour index 1.
  write_text(dir / "a_gif.gif",
             fixtures::write_gif(16, 12, {{0, 0, 16, 12, std::vector<GifByteType>(16 * 12, 1)}}));
  // The one icon entry wraps a complete PNG.
  write_text(dir / "a_ico.ico", fixtures::write_ico({{16, 12, 32, *image::encode_png(img)}}));

  IpcSession ipc({"--data-dir", data.path().string()});
  // Each pair is the output format and the input file. a_bmp.bmp converts to its own format, so
  // that run rewrites its input in place.
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"png", "a_jpg.jpg"}, {"jpeg", "a_png.png"}, {"bmp", "a_bmp.bmp"},
      {"png", "a_tif.tif"}, {"jpeg", "a_gif.gif"}, {"bmp", "a_ico.ico"}};
  int id = 1;
  for (const auto& [format, input] : runs) {
    // Adds the input's name to any failure inside the loop.
    SCOPED_TRACE(input);
    json::Value results = ok_value(ipc.request(request(
        id++, "execute_image_ops", {dir.text(input)},
        R"([{"type":"rotate","degrees":90},{"type":"convert","format":")" + format + R"("}])")));
    ASSERT_EQ(results.as_array().size(), 1u);
    ASSERT_TRUE(results.as_array()[0].find("error")->is_null()) << json::to_compact(results);
    // The extension is the format's name, so a_png.png becomes a_png.jpeg and not .jpg. Cutting at
    // the first dot works because these names have only one.
    const std::string output = input.substr(0, input.find('.')) + "." + format;
    EXPECT_EQ(results.as_array()[0].find("new_path")->as_string(), dir.text(output));
    auto turned = image::decode_image_file(dir / output);
    ASSERT_TRUE(turned) << turned.error();
    EXPECT_EQ(turned->width(), 12u);
    EXPECT_EQ(turned->height(), 16u);
  }
  EXPECT_EQ(ipc.finish(), 0);
}

// With five files and two workers, files may finish out of order, yet the result list must follow
// the input.
TEST(ImageRun, InvokeWithSeveralWorkersAnswersEveryFileInInputOrder) {
  TempDir data, dir;
  std::vector<std::string> files;
  std::string list;
  for (int i = 0; i < 5; ++i) {
    std::string name = "p" + std::to_string(i) + ".png";
    write_picture(dir / name, 16, 12);
    files.push_back(dir.text(name));
    list += (list.empty() ? "" : ",") + json_quoted(dir.text(name));
  }
  // A single call without a session: the arguments go in as one JSON string, and the result is
  // read from the program's output.
  auto r = run_parvex(
      {"--data-dir", data.path().string(), "invoke", "execute_image_ops",
       R"({"files":[)" + list + R"(],"ops":[{"type":"border","width":2,"color":"#22D3EE"}]})"},
      {{"PARVEX_IMAGE_THREADS", "2"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // `invoke` prints the bare result, so it is wrapped in an "ok" object to pass through ok_value.
  json::Value results = ok_value(R"({"ok":)" + r.out + "}");
  ASSERT_EQ(results.as_array().size(), files.size()) << r.out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(results.as_array()[i].find("original_path")->as_string(), files[i]);
    // The border changes no format, so each file is rewritten under its own name.
    EXPECT_EQ(results.as_array()[i].find("new_path")->as_string(), files[i]);
    auto img = image::decode_image_file(files[i]);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->layout(), image::Layout::Rgba8);  // the border made it RGBA
    // The first byte of the first row is the red part of the corner pixel. That pixel lies in the
    // border, so it has the 22 of `#22D3EE`.
    EXPECT_EQ(img->row8(0)[0], 0x22);
  }
}

// The window shows a run's progress from these events, one per finished
// file, all sent before the reply.
TEST(ImageRun, SendsAProgressEventAfterEachFile) {
  // The missing file counts as finished too: it gets an event and is part of the total of four.
  TempDir data, dir;
  std::vector<std::string> files;
  for (std::string name : {"a.png", "b.png", "c.bmp", "missing.png"}) {
    if (name != "missing.png")
      write_picture(dir / name, 6, 4);
    files.push_back(dir.text(name));
  }
  // With two workers the files may finish in any order, so the test fixes the sequence of `done`
  // but not which path comes with it.
  IpcSession ipc({"--data-dir", data.path().string()}, {{"PARVEX_IMAGE_THREADS", "2"}});
  std::string reply =
      ipc.request(request(1, "execute_image_ops", files, R"([{"type":"rotate","degrees":90}])"));
  // Stops here if the run failed, before the loop waits for events that would not come.
  ASSERT_TRUE(reply.starts_with(R"({"id":1,"ok":[)")) << reply;
  std::set<std::string> paths;
  for (std::size_t done = 1; done <= files.size(); ++done) {
    auto event = json::parse(ipc.read_line());
    ASSERT_TRUE(event.has_value());
    ASSERT_EQ(event->find("event")->as_string(), "image-progress");
    const json::Value& payload = *event->find("payload");
    EXPECT_EQ(payload.find("done")->as_uint(), done);
    EXPECT_EQ(payload.find("total")->as_uint(), files.size());
    paths.insert(payload.find("path")->as_string());
  }
  // Four events that fill a set of four different paths mean that each file was reported exactly
  // once.
  EXPECT_EQ(paths, std::set<std::string>(files.begin(), files.end()));
}

}  // namespace
}  // namespace parvex_test
