// Folder watchers through the real executable: start_watcher, stop_watcher
// and list_watchers over `parvex ipc`, and the event lines that real file
// creation produces.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;

std::string start(int id, const std::string& dir, const std::string& recipe) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"start_watcher","args":{"directory":")" +
         parvex_test::json_escaped(dir) + R"(","recipeName":")" + recipe + "\"}}";
}

std::string stop(int id, const std::string& watcher) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"stop_watcher","args":{"id":")" + watcher +
         "\"}}";
}

std::string list(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"list_watchers"})";
}

std::string event(const std::string& dir, const std::string& path, const std::string& recipe) {
  return R"({"event":"scheduler-file-created","payload":{"directory":")" +
         parvex_test::json_escaped(dir) + R"(","path":")" + parvex_test::json_escaped(path) +
         R"(","recipe":")" + recipe + "\"}}";
}

// The watcher id out of a start_watcher reply; empty when it is no success.
std::string started_id(int id, const std::string& reply) {
  const std::string prefix = R"({"id":)" + std::to_string(id) + R"(,"ok":")";
  EXPECT_TRUE(reply.starts_with(prefix) && reply.size() == prefix.size() + 36 + 2) << reply;
  if (!reply.starts_with(prefix) || reply.size() != prefix.size() + 36 + 2)
    return {};
  return reply.substr(prefix.size(), 36);
}

TEST(WatcherCommands, StartListAndStop) {
  TempDir dir;
  IpcSession ipc({"--data-dir", dir.text("data")});
  EXPECT_EQ(ipc.request(list(1)), R"({"id":1,"ok":[]})");
  std::string first = started_id(2, ipc.request(start(2, dir.text("in"), "Web photos")));
  std::string second = started_id(3, ipc.request(start(3, "/no/such/folder", "")));
  EXPECT_EQ(ipc.request(list(4)),
            R"({"id":4,"ok":[{"id":")" + first + R"(","directory":")" +
                parvex_test::json_escaped(dir.text("in")) +
                R"(","recipe_name":"Web photos","active":true},{"id":")" + second +
                R"(","directory":"/no/such/folder","recipe_name":"","active":true}]})");
  EXPECT_EQ(ipc.request(stop(5, "unknown")), R"({"id":5,"ok":null})");
  EXPECT_EQ(ipc.request(stop(6, first)), R"({"id":6,"ok":null})");
  EXPECT_EQ(ipc.request(list(7)),
            R"({"id":7,"ok":[{"id":")" + second +
                R"(","directory":"/no/such/folder","recipe_name":"","active":true}]})");
  EXPECT_EQ(ipc.request(R"({"id":8,"cmd":"start_watcher","args":{"directory":"/x"}})"),
            R"({"id":8,"error":"command start_watcher missing required key recipeName"})");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(WatcherEvents, CreatedAndMovedInFilesAreAnnouncedRenamesInsideAreNot) {
  TempDir dir;
  const std::string folder = dir.text("in");
  fs::create_directories(folder);
  write_text(dir / "in" / "before.txt", "x");
  write_text(dir / "outside" / "moved.jpg", "x");
  IpcSession ipc({"--data-dir", dir.text("data")});
  started_id(1, ipc.request(start(1, folder, "r")));

  write_text(dir / "in" / "new.jpg", "x");
  EXPECT_EQ(ipc.read_line(), event(folder, dir.text("in/new.jpg"), "r"));

  // A rename inside the folder and a new subfolder announce nothing, so the
  // next line is the file moved in from elsewhere.
  fs::rename(dir / "in" / "before.txt", dir / "in" / "after.txt");
  fs::create_directory(dir / "in" / "sub");
  write_text(dir / "in" / "sub" / "deep.txt", "x");
  fs::rename(dir / "outside" / "moved.jpg", dir / "in" / "moved.jpg");
  EXPECT_EQ(ipc.read_line(), event(folder, dir.text("in/moved.jpg"), "r"));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(WatcherEvents, AStoppedWatcherAnnouncesNothingMore) {
  TempDir dir;
  const std::string folder = dir.text("in");
  fs::create_directories(folder);
  IpcSession ipc({"--data-dir", dir.text("data")});
  std::string stopped = started_id(1, ipc.request(start(1, folder, "stopped")));
  started_id(2, ipc.request(start(2, folder, "kept")));

  write_text(dir / "in" / "one.txt", "x");
  std::set<std::string> both = {ipc.read_line(), ipc.read_line()};
  EXPECT_EQ(both, (std::set<std::string>{event(folder, dir.text("in/one.txt"), "stopped"),
                                         event(folder, dir.text("in/one.txt"), "kept")}));

  EXPECT_EQ(ipc.request(stop(3, stopped)), R"({"id":3,"ok":null})");
  write_text(dir / "in" / "two.txt", "x");
  EXPECT_EQ(ipc.read_line(), event(folder, dir.text("in/two.txt"), "kept"));
  // Had the stopped watcher still been watching, its event for two.txt would
  // stand before this reply.
  std::string reply = ipc.request(list(4));
  EXPECT_TRUE(reply.starts_with(R"({"id":4,"ok":[{)")) << reply;
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(WatcherEvents, EndOfInputStopsRunningWatchersAndExitsNormally) {
  TempDir dir;
  fs::create_directories(dir / "in");
  const std::string input = start(1, dir.text("in"), "a") + "\n" + start(2, dir.text("in"), "b") +
                            "\n" + start(3, "/no/such/folder", "c") + "\n";
  RunResult r = run_parvex({"--data-dir", dir.text("data"), "ipc"}, {}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
}

}  // namespace
}  // namespace parvex_test
