// Folder watchers through the real executable: start_watcher, stop_watcher
// and list_watchers over `parvex ipc`, and the event lines that real file
// creation produces.

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/codec.hpp"
#include "integration/support/browser_address.hpp"
#include "integration/support/parvex_process.hpp"
#include "json/json.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;
namespace json = parvex_lib::json;
namespace image = parvex_lib::image;
using namespace std::chrono_literals;

// The tests run the real program with a data folder of their own, send it one JSON request per
// line and compare the reply and event lines it writes, mostly byte for byte. Small helpers build
// those lines; started_id takes a watcher's id out of a reply, and next_event and processed pick
// the events out of the output. Replies and events share that one output, so the order of reading
// matters: a line that was passed over cannot be read again. A recipe has to be saved before a
// watcher names it, and a watcher has to be started before the files meant for it arrive.
std::string start(int id, const std::string& dir, const std::string& recipe) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"start_watcher","args":{"directory":")" +
         parvex_test::json_escaped(dir) + R"(","recipeName":")" + recipe + "\"}}";
}

// A stored recipe named `name` with the given chains (stored entries).
std::string save_recipe(int id, const std::string& name, const std::string& chains = "") {
  // The id serves twice, as the request's and, behind "r-", as the recipe's, so recipes saved in
  // one data folder need different ids: 101 gives "r-101". Chains go in unescaped and must hold
  // all three keys, "rules", "image_ops" and "file_ops", without a comma at either end, since the
  // text around them adds both.
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"save_recipe","args":{"recipe":{"id":"r-)" +
         std::to_string(id) + R"(","name":")" + parvex_test::json_escaped(name) + R"(",)" +
         (chains.empty() ? R"("rules":[],"image_ops":[],"file_ops":[])" : chains) +
         R"(,"created_at":"2026-12-14T00:00:00.000Z","updated_at":"2026-12-14T00:00:00.000Z"}}})";
}

// Saves recipes of these names, with empty chains: they run and change
// nothing.
void save_recipes(IpcSession& ipc, std::initializer_list<std::string> names) {
  // Counting from 101 keeps these ids clear of the small ones the tests give their own requests.
  int id = 100;
  for (const std::string& name : names) {
    ++id;
    EXPECT_EQ(ipc.request(save_recipe(id, name)),
              R"({"id":)" + std::to_string(id) + R"(,"ok":null})");
  }
}

// The next line that is an event called `name`, passing over other events;
// empty when none comes.
std::string next_event(IpcSession& ipc, const std::string& name) {
  // The closing quote belongs to the prefix, so a longer event name that merely begins with `name`
  // does not match. The match also needs "event" to be the first key of the line.
  const std::string prefix = R"({"event":")" + name + "\"";
  // Passed-over lines are lost. A test that wants both the created and the processed event of a
  // file must ask for the created one first.
  for (std::string line = ipc.read_line(); !line.empty(); line = ipc.read_line()) {
    if (line.starts_with(prefix))
      return line;
  }
  return {};
}

// The watcher id is not escaped, so it must be plain text, such as what started_id returns.
std::string stop(int id, const std::string& watcher) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"stop_watcher","args":{"id":")" + watcher +
         "\"}}";
}

// The request has no "args" at all, which list_watchers accepts.
std::string list(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"list_watchers"})";
}

// The complete line is built, keys in their fixed order, so that tests can compare with ==. Both
// paths are escaped because Windows paths hold backslashes; the recipe name is not, so it must
// need no escaping.
std::string event(const std::string& dir, const std::string& path, const std::string& recipe) {
  return R"({"event":"scheduler-file-created","payload":{"directory":")" +
         parvex_test::json_escaped(dir) + R"(","path":")" + parvex_test::json_escaped(path) +
         R"(","recipe":")" + recipe + "\"}}";
}

// The watcher id out of a start_watcher reply; empty when it is no success.
std::string started_id(int id, const std::string& reply) {
  // A good reply is the prefix, a 36-character id and the two closing characters. For id 2 the
  // prefix has 14 characters, so the reply must have 14 + 36 + 2 = 52.
  const std::string prefix = R"({"id":)" + std::to_string(id) + R"(,"ok":")";
  EXPECT_TRUE(reply.starts_with(prefix) && reply.size() == prefix.size() + 36 + 2) << reply;
  // EXPECT_TRUE only records a failure and goes on, so the condition is tested again: substr would
  // throw on a reply shorter than the prefix.
  if (!reply.starts_with(prefix) || reply.size() != prefix.size() + 36 + 2)
    return {};
  return reply.substr(prefix.size(), 36);
}

TEST(WatcherCommands, StartListAndStop) {
  TempDir dir;
  IpcSession ipc({"--data-dir", dir.text("data")});
  save_recipes(ipc, {"Web photos"});
  EXPECT_EQ(ipc.request(list(1)), R"({"id":1,"ok":[]})");
  std::string first = started_id(2, ipc.request(start(2, dir.text("in"), "Web photos")));
  // A folder that does not exist and an empty recipe name are both accepted, and the watcher is
  // listed as active like the first.
  std::string second = started_id(3, ipc.request(start(3, "/no/such/folder", "")));
  // The list keeps the order in which the watchers were started, and "keep" is false when the
  // request leaves it out.
  EXPECT_EQ(
      ipc.request(list(4)),
      R"({"id":4,"ok":[{"id":")" + first + R"(","directory":")" +
          parvex_test::json_escaped(dir.text("in")) +
          R"(","recipe_name":"Web photos","active":true,"keep":false,"handled":0,"recent":[]},)"
          R"({"id":")" +
          second +
          R"(","directory":"/no/such/folder","recipe_name":"","active":true,"keep":false,)"
          R"("handled":0,"recent":[]}]})");
  // Stopping an unknown id is no error; the reply is the same as for a real one.
  EXPECT_EQ(ipc.request(stop(5, "unknown")), R"({"id":5,"ok":null})");
  EXPECT_EQ(ipc.request(stop(6, first)), R"({"id":6,"ok":null})");
  // A stopped watcher leaves the list altogether; it does not stay there with "active" false.
  EXPECT_EQ(ipc.request(list(7)),
            R"({"id":7,"ok":[{"id":")" + second +
                R"(","directory":"/no/such/folder","recipe_name":"","active":true,"keep":false,)"
                R"("handled":0,"recent":[]}]})");
  // Recipe names are matched with their case: "Web photos" is stored, "web photos" is not found.
  EXPECT_EQ(ipc.request(start(9, dir.text("in"), "web photos")),
            R"({"id":9,"error":"配方不存在: web photos"})");
  // A number is not taken for a boolean, and the error names the argument and both types.
  EXPECT_EQ(
      ipc.request(
          R"({"id":10,"cmd":"start_watcher","args":{"directory":"/x","recipeName":"","keep":1}})"),
      R"({"id":10,"error":"invalid args `keep` for command `start_watcher`: invalid type: integer `1`, expected a boolean"})");
  // Leaving recipeName out is an error, although an empty one is allowed.
  EXPECT_EQ(ipc.request(R"({"id":8,"cmd":"start_watcher","args":{"directory":"/x"}})"),
            R"({"id":8,"error":"command start_watcher missing required key recipeName"})");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(WatcherEvents, CreatedAndMovedInFilesAreAnnouncedRenamesInsideAreNot) {
  TempDir dir;
  const std::string folder = dir.text("in");
  fs::create_directories(folder);
  // Both files exist before the watcher starts. Since next_event returns the first created event,
  // one for before.txt would fail the first comparison below.
  write_text(dir / "in" / "before.txt", "x");
  write_text(dir / "outside" / "moved.jpg", "x");
  IpcSession ipc({"--data-dir", dir.text("data")});
  save_recipes(ipc, {"r"});
  // The id is not needed here; started_id is called for its check that the start succeeded.
  started_id(1, ipc.request(start(1, folder, "r")));
  const std::string created = "scheduler-file-created";

  write_text(dir / "in" / "new.jpg", "x");
  EXPECT_EQ(next_event(ipc, created), event(folder, dir.text("in/new.jpg"), "r"));

  // A rename inside the folder and a new subfolder announce nothing, so the
  // next line is the file moved in from elsewhere.
  fs::rename(dir / "in" / "before.txt", dir / "in" / "after.txt");
  fs::create_directory(dir / "in" / "sub");
  // The file in the subfolder shows that only the folder itself is watched, not what lies below
  // it.
  write_text(dir / "in" / "sub" / "deep.txt", "x");
  fs::rename(dir / "outside" / "moved.jpg", dir / "in" / "moved.jpg");
  EXPECT_EQ(next_event(ipc, created), event(folder, dir.text("in/moved.jpg"), "r"));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(WatcherEvents, AStoppedWatcherAnnouncesNothingMore) {
  TempDir dir;
  const std::string folder = dir.text("in");
  fs::create_directories(folder);
  IpcSession ipc({"--data-dir", dir.text("data")});
  save_recipes(ipc, {"stopped", "kept"});
  std::string stopped = started_id(1, ipc.request(start(1, folder, "stopped")));
  started_id(2, ipc.request(start(2, folder, "kept")));
  const std::string created = "scheduler-file-created";

  write_text(dir / "in" / "one.txt", "x");
  // Two watchers on one folder may report in either order, hence the set. The same event twice
  // would leave one element and fail the comparison.
  std::set<std::string> both = {next_event(ipc, created), next_event(ipc, created)};
  EXPECT_EQ(both, (std::set<std::string>{event(folder, dir.text("in/one.txt"), "stopped"),
                                         event(folder, dir.text("in/one.txt"), "kept")}));

  // The reply is awaited before two.txt is written, so the stop has been answered by the time the
  // file appears.
  EXPECT_EQ(ipc.request(stop(3, stopped)), R"({"id":3,"ok":null})");
  write_text(dir / "in" / "two.txt", "x");
  EXPECT_EQ(next_event(ipc, created), event(folder, dir.text("in/two.txt"), "kept"));
  // Had the stopped watcher still been watching, its event for two.txt would
  // stand before this reply.
  std::string reply = ipc.request(list(4));
  EXPECT_TRUE(reply.starts_with(R"({"id":4,"ok":[{)")) << reply;
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(WatcherEvents, EndOfInputStopsRunningWatchersAndExitsNormally) {
  TempDir dir;
  fs::create_directories(dir / "in");
  // All requests go in at once and the input ends right after the last start, while the three
  // watchers are running.
  const std::string input = save_recipe(4, "a") + "\n" + save_recipe(5, "b") + "\n" +
                            save_recipe(6, "c") + "\n" + start(1, dir.text("in"), "a") + "\n" +
                            start(2, dir.text("in"), "b") + "\n" +
                            start(3, "/no/such/folder", "c") + "\n";
  RunResult r = run_parvex({"--data-dir", dir.text("data"), "ipc"}, {}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Three saves and three starts make six replies, one line each. Error replies would give the
  // same count, so the text is searched for "error" as well.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
  EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
}

// ---- Applying the recipe ----------------------------------------------------------

// A real PNG of w × h pixels.
void write_picture(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  // The cast keeps the low eight bits, so the bytes vary instead of being one flat colour: byte 37
  // is 259 - 256 = 3.
  image::Raster img = image::Raster::make(image::Layout::Rgb8, w, h);
  for (std::size_t i = 0; i < img.bytes().size(); ++i)
    img.bytes()[i] = static_cast<std::uint8_t>(i * 7);
  write_text(path, *image::encode_png(img));
}

// Rename "img…" to "photo…", shrink pictures to 8 pixels wide, checksum.
const std::string kPhotoChains =
    R"("rules":[{"type":"replace","params":{"find":"^img","replace":"photo","use_regex":true,"ignore_case":true},"enabled":true}],)"
    R"("image_ops":[{"type":"resize","params":{"width":8,"keep_aspect":true}}],)"
    R"("file_ops":[{"type":"checksum","params":{"algorithm":"sha256"}}])";

// The payload of a processed event line, or null.
json::Value payload_of(const std::string& line) {
  // An empty line, as next_event gives when nothing came, does not parse and ends up as null too,
  // so callers test is_object() before they look inside.
  auto parsed = json::parse(line);
  if (!parsed || parsed->find("payload") == nullptr)
    return {};
  return *parsed->find("payload");
}

// The next `count` processed events, by the path they name.
std::map<std::string, json::Value> processed(IpcSession& ipc, int count) {
  // Files may finish in any order, so the events are keyed by path. That is the path the file
  // arrived under, not the one it was renamed to.
  std::map<std::string, json::Value> by_path;
  for (int i = 0; i < count; ++i) {
    json::Value payload = payload_of(next_event(ipc, "scheduler-file-processed"));
    EXPECT_TRUE(payload.is_object()) << "event " << i << " of " << count;
    // One missing event ends the loop, so a failing test does not wait again for each of the
    // others. The caller sees a map with fewer than `count` entries.
    if (!payload.is_object())
      break;
    by_path[payload.find("path")->as_string()] = payload;
  }
  return by_path;
}

// Follows the keys down through nested objects. A missing key, or a step into something that is no
// object, gives "<missing>", so a wrong payload shows up as a failed comparison and not as a
// crash.
std::string text_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &v;
  for (std::string_view key : keys) {
    at = at->is_object() ? at->find(key) : nullptr;
    if (at == nullptr)
      return "<missing>";
  }
  // A string comes back without quotes, anything else as compact JSON. A JSON null therefore reads
  // "null", which differs from "<missing>".
  return at->is_string() ? at->as_string() : json::to_compact(*at);
}

TEST(WatcherApplying, ARecipeRenamesResizesAndChecksumsFilesCopiedIn) {
  TempDir dir;
  const std::string folder = dir.text("in");
  fs::create_directories(folder);
  // The capital "IMG" tests ignore_case in the rename rule. At 24 pixels the picture is wider than
  // the 8 the recipe asks for, so the resize has something to do.
  write_picture(dir / "outside" / "IMG_a.png", 24, 16);
  write_text(dir / "outside" / "notes.txt", "notes");
  IpcSession ipc({"--data-dir", dir.text("data")});
  EXPECT_EQ(ipc.request(save_recipe(1, "Web photos", kPhotoChains)), R"({"id":1,"ok":null})");
  started_id(2, ipc.request(start(2, folder, "Web photos")));
  fs::copy_file(dir / "outside" / "IMG_a.png", dir / "in" / "IMG_a.png");
  fs::copy_file(dir / "outside" / "notes.txt", dir / "in" / "notes.txt");

  auto events = processed(ipc, 2);
  const std::string picture = dir.text("in/IMG_a.png");
  const std::string renamed = dir.text("in/photo_a.png");
  const std::string notes = dir.text("in/notes.txt");
  // This has to stop the test: operator[] would add a null value for a missing path, and the find
  // calls below are dereferenced without a check.
  ASSERT_TRUE(events.contains(picture) && events.contains(notes));
  const json::Value& p = events[picture];
  EXPECT_EQ(json::to_compact(*p.find("error")), "null");
  EXPECT_EQ(text_at(p, {"directory"}), folder);
  EXPECT_EQ(text_at(p, {"recipe"}), "Web photos");
  EXPECT_EQ(text_at(p, {"results", "renamed_to"}), renamed);
  EXPECT_EQ(text_at(p, {"results", "final_path"}), renamed);
  EXPECT_EQ(text_at(p, {"results", "image", "error"}), "null");
  // The rename comes before the image step, so the path the image step started from is already the
  // new one.
  EXPECT_EQ(text_at(p, {"results", "image", "original_path"}), renamed);
  const json::Value& picture_ops = *p.find("results")->find("file_ops");
  ASSERT_EQ(picture_ops.as_array().size(), 1u);
  // A SHA-256 is 32 bytes, or 64 hex digits. Only the length is checked, since the bytes of the
  // picture depend on the PNG encoder.
  EXPECT_EQ(text_at(picture_ops.as_array()[0], {"checksum"}).size(), 64u);
  // The keys come in the order the payload is documented in.
  std::vector<std::string> keys;
  for (const auto& member : p.as_object())
    keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"directory", "error", "path", "recipe", "results"}));

  const json::Value& n = events[notes];
  // "notes.txt" does not match ^img and is no picture, so both steps report null, while the
  // checksum still runs on the file under its old name.
  EXPECT_EQ(text_at(n, {"results", "renamed_to"}), "null");
  EXPECT_EQ(text_at(n, {"results", "image"}), "null");
  EXPECT_EQ(text_at(n, {"results", "final_path"}), notes);
  // The content is fixed at five bytes, so the whole entry, checksum included, can be compared.
  EXPECT_EQ(
      text_at(n, {"results", "file_ops"}),
      R"([{"path":")" + json_escaped(notes) +
          R"(","new_path":null,"error":null,"checksum":"ab5aa97074c454a0632057e704220d9a6678fbf773a0a5806fc09b8173b07309"}])");

  // The files on disk: the picture renamed and 8 pixels wide now.
  EXPECT_EQ(names_in(dir / "in"), (std::set<std::string>{"notes.txt", "photo_a.png"}));
  auto decoded = image::decode_image_file(dir / "in" / "photo_a.png");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width(), 8u);

  std::string listed = ipc.request(list(3));
  EXPECT_NE(listed.find(R"("handled":2,"recent":[{)"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("final_path":")" + json_escaped(renamed) + R"(","error":null)"),
            std::string::npos)
      << listed;
  EXPECT_EQ(ipc.finish(), 0);
}

// The runs write in the watched folder (a picture rewritten through a
// temporary file, renames through temporary names): none of that may come
// back as new files, or the watcher would rename and shrink for ever.
TEST(WatcherApplying, TheWatchersOwnOutputsAreNotHandledAgain) {
  TempDir dir;
  const std::string folder = dir.text("in");
  fs::create_directories(folder);
  IpcSession ipc({"--data-dir", dir.text("data")});
  EXPECT_EQ(ipc.request(save_recipe(1, "Web photos", kPhotoChains)), R"({"id":1,"ok":null})");
  started_id(2, ipc.request(start(2, folder, "Web photos")));
  // The pictures are made outside first, so the watched folder sees three plain copies close
  // together.
  for (const char* name : {"img_1.png", "img_2.png", "img_3.png"})
    write_picture(dir / "outside" / name, 20, 20);
  for (const char* name : {"img_1.png", "img_2.png", "img_3.png"})
    fs::copy_file(dir / "outside" / name, dir / "in" / name);
  auto first = processed(ipc, 3);
  // Three events for only two different paths would leave two entries, so the size also shows that
  // each picture was reported once.
  EXPECT_EQ(first.size(), 3u);

  // A last file after the first batch is done: any re-handled output would
  // have been reported before it.
  write_text(dir / "in" / "last.txt", "x");
  json::Value last = payload_of(next_event(ipc, "scheduler-file-processed"));
  EXPECT_EQ(text_at(last, {"path"}), dir.text("in/last.txt"));
  std::string listed = ipc.request(list(3));
  // Three pictures and last.txt make four. A renamed or rewritten picture taken for a new file
  // would raise the count.
  EXPECT_NE(listed.find(R"("handled":4,)"), std::string::npos) << listed;
  // The exact set also shows that no temporary file was left behind; last.txt keeps its name
  // because the rule wants "img" at the start.
  EXPECT_EQ(names_in(dir / "in"),
            (std::set<std::string>{"last.txt", "photo_1.png", "photo_2.png", "photo_3.png"}));
  EXPECT_EQ(ipc.finish(), 0);
}

// A large file written slowly and held open is handled once, when complete.
TEST(WatcherApplying, AFileWrittenSlowlyIsHandledOnceWhenComplete) {
  TempDir dir;
  const std::string folder = dir.text("in");
  fs::create_directories(folder);
  IpcSession ipc({"--data-dir", dir.text("data")});
  EXPECT_EQ(
      ipc.request(save_recipe(
          1, "sums",
          R"("rules":[],"image_ops":[],"file_ops":[{"type":"checksum","params":{"algorithm":"sha256"}}])")),
      R"({"id":1,"ok":null})");
  started_id(2, ipc.request(start(2, folder, "sums")));
  const std::string file = dir.text("in/big.bin");
  const std::string small = dir.text("in/small.txt");
  const std::string part(1024 * 1024, 'p');
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(next_event(ipc, "scheduler-file-created"), event(folder, file, "sums"));
    auto write_parts = [&](int count) {
      for (int i = 0; i < count; ++i) {
        std::fwrite(part.data(), 1, part.size(), out);
        std::fflush(out);
      }
    };
    write_parts(3);
    // A small file dropped in meanwhile is complete at once, and handled
    // while the big one waits, unwritten but open. Had the big one counted
    // as complete when it appeared or when its writes paused, it would have
    // been handled in that batch or before it. A batch is counted before its
    // events go out, and a list reply comes after every event sent before it.
    write_text(small, "s");
    EXPECT_EQ(text_at(payload_of(next_event(ipc, "scheduler-file-processed")), {"path"}), small);
    std::string listed = ipc.request(list(3));
    EXPECT_NE(listed.find(R"("handled":1,)"), std::string::npos) << listed;
    write_parts(3);
    std::fclose(out);
  }
  json::Value done = payload_of(next_event(ipc, "scheduler-file-processed"));
  EXPECT_EQ(text_at(done, {"path"}), file);
  EXPECT_EQ(text_at(done, {"error"}), "null");
  const json::Value* ops = done.is_object() ? done.find("results")->find("file_ops") : nullptr;
  ASSERT_TRUE(ops != nullptr && ops->as_array().size() == 1u);
  // The checksum is of the whole file: six parts of 'p'.
  EXPECT_EQ(text_at(ops->as_array()[0], {"error"}), "null");
  EXPECT_EQ(fs::file_size(file), 6u * part.size());
  std::string listed = ipc.request(list(4));
  EXPECT_NE(listed.find(R"("handled":2,)"), std::string::npos) << listed;
  EXPECT_EQ(ipc.finish(), 0);
}

// ---- Kept watchers ------------------------------------------------------------------

std::string start_kept(int id, const std::string& dir, const std::string& recipe) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"start_watcher","args":{"directory":")" +
         json_escaped(dir) + R"(","recipeName":")" + recipe + R"(","keep":true}})";
}

// list_watchers over browser mode: {"ok": [...]}.
std::string list_over_http(ParvexProcess& serve) {
  std::string line = serve.read_line();
  std::optional<BrowserAddress> address = browser_address(line);
  if (!address)
    return "no address: " + line;
  httplib::Client client("127.0.0.1", address->port);
  client.set_read_timeout(30s);
  auto reply = client.Post("/api/invoke", {{"Cookie", "parvex_token=" + address->token}},
                           R"({"cmd":"list_watchers"})", "application/json");
  return reply ? reply->body : "no reply";
}

TEST(WatcherKeeping, AKeptWatcherComesBackInBrowserModeUntilStopped) {
  TempDir dir;
  const std::string kept_folder = dir.text("kept");
  const std::string plain_folder = dir.text("plain");
  fs::create_directories(kept_folder);
  fs::create_directories(plain_folder);
  std::string kept, plain;
  {
    // The processes in this test use the same data folder one after another. Each block ends its
    // process before the next starts, so only what was written to disk carries over.
    IpcSession ipc({"--data-dir", dir.text("data")});
    EXPECT_EQ(ipc.request(save_recipe(1, "Web photos", kPhotoChains)), R"({"id":1,"ok":null})");
    kept = started_id(2, ipc.request(start_kept(2, kept_folder, "Web photos")));
    plain = started_id(3, ipc.request(start(3, plain_folder, "Web photos")));
    EXPECT_EQ(ipc.finish(), 0);
  }
  const std::string kept_file = read_text(dir / "data" / "watchers.json");
  EXPECT_NE(kept_file.find(kept), std::string::npos) << kept_file;
  EXPECT_EQ(kept_file.find(plain), std::string::npos) << kept_file;
  {
    // The ipc mode never starts kept watchers again: a script would apply
    // the recipe in a second process.
    IpcSession ipc({"--data-dir", dir.text("data")});
    EXPECT_EQ(ipc.request(list(1)), R"({"id":1,"ok":[]})");
    EXPECT_EQ(ipc.finish(), 0);
  }
  {
    ParvexProcess serve({"--data-dir", dir.text("data"), "serve", "--no-open", "--port", "0"});
    std::string listed = list_over_http(serve);
    // The id is the one given in the first process, so a kept watcher keeps its id across
    // restarts. The comparison stops after "keep", before the counts.
    EXPECT_TRUE(listed.starts_with(R"({"ok":[{"id":")" + kept + R"(","directory":")" +
                                   json_escaped(kept_folder) +
                                   R"(","recipe_name":"Web photos","active":true,"keep":true,)"))
        << listed;
    EXPECT_EQ(listed.find(plain), std::string::npos) << listed;
    // It applies its recipe again: the file is renamed.
    write_text(dir / "kept" / "img_x.txt", "x");
    write_text(dir / "plain" / "img_x.txt", "x");
    bool renamed = false;
    // Waits at most 300 times 100 ms, about 30 seconds, and leaves as soon as the new name exists.
    for (int i = 0; i < 300 && !renamed; ++i) {
      renamed = fs::exists(dir / "kept" / "photo_x.txt");
      if (!renamed)
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(renamed);
    // Looked at only after the kept folder's file was renamed, so a watcher on the plain folder
    // would have had time to act as well.
    EXPECT_TRUE(fs::exists(dir / "plain" / "img_x.txt"));
    end_browser_mode(serve);
  }
  {
    IpcSession ipc({"--data-dir", dir.text("data")});
    // This process lists no watchers, as shown above, yet stopping by id still takes the kept one
    // out of the stored list.
    EXPECT_EQ(ipc.request(stop(1, kept)), R"({"id":1,"ok":null})");
    EXPECT_EQ(ipc.finish(), 0);
  }
  // The file stays, holding an empty list, and is not deleted.
  EXPECT_EQ(read_text(dir / "data" / "watchers.json"), "[]\n");
}

}  // namespace
}  // namespace parvex_test
