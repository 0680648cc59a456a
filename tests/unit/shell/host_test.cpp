// What both windows share: the shell operations' file rules, the folder
// listing for the page's pickers, the call order, events, and the notices
// of runs a killed program left.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "shell/host/host.hpp"
#include "support/temp_dir.hpp"
#include "undo/journal.hpp"

namespace {

using namespace parvex_lib;
using shell::Pickers;
using shell::ShellOps;

// Members are appended in the order given and a repeated name is not merged here, so a call gets
// its arguments exactly as the test spells them.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (auto& [k, v] : members)
    o.push_back({k, v});
  return json::Value(std::move(o));
}

// The hub and folder are new for each test. ShellOps is built inside the tests instead, because
// they differ in the Pickers mode they need.
struct OpsFixture : ::testing::Test {
  shell::EventHub events;
  parvex_test::TempDir tmp;
};

TEST_F(OpsFixture, TextFilesOnlyAtPickedPaths) {
  ShellOps ops(events, {Pickers::Native, {}});
  std::string picked = tmp.text("recipe.json");
  std::string other = tmp.text("other.json");
  // The refused file really exists, so the refusal below cannot be mistaken for a failed open. The
  // picked one does not exist yet, so the write has to create it.
  parvex_test::write_text(tmp / "other.json", "secret");

  auto refused_read = ops.handle("shell:read_text", object({{"path", other}}));
  // The answer has two layers: the outer one is empty when the name is no shell operation, the
  // inner one holds either the reply or an error. Here the name is known and the call fails.
  ASSERT_TRUE(refused_read && !*refused_read);
  EXPECT_NE(refused_read->error().find(other), std::string::npos);
  auto refused_write = ops.handle("shell:write_text", object({{"path", other}, {"contents", "x"}}));
  ASSERT_TRUE(refused_write && !*refused_write);
  // Unchanged content shows that the write was refused before the file was opened and truncated.
  EXPECT_EQ(parvex_test::read_text(tmp / "other.json"), "secret");

  ops.allow_paths(std::vector<std::string>{picked});
  auto written =
      ops.handle("shell:write_text", object({{"path", picked}, {"contents", "{\"a\":\"é\"}"}}));
  ASSERT_TRUE(written && *written) << written->error();
  auto read = ops.handle("shell:read_text", object({{"path", picked}}));
  ASSERT_TRUE(read && *read);
  // A reply is JSON text, not the raw content: the file's {"a":"é"} comes back as a quoted string
  // with its inner quotes escaped, while é stays as it is.
  EXPECT_EQ(**read, R"("{\"a\":\"é\"}")");
}

TEST_F(OpsFixture, ReadTextRefusesWhatIsNotUtf8OrMissing) {
  ShellOps ops(events, {Pickers::Native, {}});
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this content cannot be decoded.
  parvex_test::write_text(tmp / "bin.json", std::string("\xff\xfe", 2));
  std::vector<std::string> paths{tmp.text("bin.json"), tmp.text("missing.json")};
  // Both paths are allowed first; otherwise the path rule would refuse them and the test would
  // pass without reaching the read itself.
  ops.allow_paths(paths);
  for (const std::string& p : paths) {
    auto r = ops.handle("shell:read_text", object({{"path", p}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value()) << p;
  }
}

TEST_F(OpsFixture, PickedPathsComeFromThePageOnlyInBrowserMode) {
  std::string path = tmp.text("a.json");
  parvex_test::write_text(tmp / "a.json", "{}");
  json::Value args = object({{"paths", json::Value(json::Array{json::Value(path)})}});

  ShellOps native(events, {Pickers::Native, {}});
  // With native pickers the outer layer is empty: the name is treated as unknown rather than
  // answered with an error. The read that follows checks that the call had no side effect either.
  EXPECT_FALSE(native.handle("shell:picked", args).has_value());
  auto still_refused = native.handle("shell:read_text", object({{"path", path}}));
  EXPECT_FALSE(*still_refused);

  ShellOps in_page(events, {Pickers::InPage, {}});
  ASSERT_TRUE(*in_page.handle("shell:picked", args));
  EXPECT_EQ(**in_page.handle("shell:read_text", object({{"path", path}})), "\"{}\"");
}

TEST_F(OpsFixture, ListDirShowsFoldersFirstThenFilesByName) {
  ShellOps ops(events, {Pickers::InPage, {}});
  // The names tell the rules apart: by name alone "zdir" would come last, and b.txt is created
  // before A.txt, so creation order would not give the expected list.
  parvex_test::write_text(tmp / "b.txt", "");
  parvex_test::write_text(tmp / "A.txt", "");
  std::filesystem::create_directory(tmp / "zdir");
  auto r = ops.handle("shell:list_dir", object({{"path", tmp.text("")}}));
  ASSERT_TRUE(r && *r) << r->error();
  auto listing = json::parse(**r);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->find("path")->as_string(), tmp.path().string());
  EXPECT_EQ(listing->find("parent")->as_string(), tmp.path().parent_path().string());
  std::vector<std::string> names;
  for (const json::Value& e : listing->find("entries")->as_array())
    names.push_back(e.find("name")->as_string() + (e.find("is_dir")->as_bool() ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"zdir/", "A.txt", "b.txt"}));
}

TEST_F(OpsFixture, ListDirErrors) {
  ShellOps ops(events, {Pickers::InPage, {}});
  // Both paths reach the operation and fail inside it: one because it is not absolute, the other
  // because nothing is there.
  for (std::string path : {std::string("relative/folder"), tmp.text("missing")}) {
    auto r = ops.handle("shell:list_dir", object({{"path", path}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value()) << path;
  }
#ifdef _WIN32
  auto root = ops.handle("shell:list_dir", object({{"path", "C:\\"}}));
#else
  auto root = ops.handle("shell:list_dir", object({{"path", "/"}}));
#endif
  ASSERT_TRUE(root && *root);
  // A root has no folder above it, which the listing reports as null and not as an empty text or
  // the root itself.
  EXPECT_TRUE(json::parse(**root)->find("parent")->is_null());
}

TEST_F(OpsFixture, UnknownNamesAreNotShellOperations) {
  ShellOps ops(events, {Pickers::Native, {}});
  EXPECT_FALSE(ops.handle("get_config", object({})).has_value());
  // The "shell:" prefix alone is not enough; an unlisted name is left unanswered just like a
  // command of another kind.
  EXPECT_FALSE(ops.handle("shell:nothing", object({})).has_value());
  EXPECT_EQ(**ops.handle("shell:version", object({})), "\"" PARVEX_VERSION "\"");
}

TEST(CommandRunner, AnswersInTheOrderCallsWereSubmitted) {
  app::SharedState state;
  shell::EventHub events;
  ShellOps ops(events, {Pickers::Native, {}});
  shell::CommandRunner runner(state, events, ops);
  // Guards order and replies, since the callbacks may run on another thread than the test's.
  std::mutex m;
  std::vector<int> order;
  std::vector<std::string> replies;
  std::promise<void> all_done;
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i) {
    // Three kinds of call take turns, so that none can overtake another: 0 is list_undo, 1 is
    // shell:version, 2 is an unknown name, 3 is list_undo again, up to call 39.
    std::string name = i % 3 == 0 ? "list_undo" : i % 3 == 1 ? "shell:version" : "no_such_call";
    // The index is captured by value because the loop changes it before the callback may run;
    // everything else is captured by reference and must outlive the last reply.
    runner.submit(name, object({}), [&, i](shell::Reply r) {
      std::lock_guard lock(m);
      order.push_back(i);
      replies.push_back(r ? *r : "error: " + r.error());
      // A promise can be set only once, and just one callback has the last index. Were that call
      // answered early, the size or order checks below would fail.
      if (i == kCalls - 1)
        all_done.set_value();
    });
  }
  all_done.get_future().wait();
  // The last callback sets the promise while it still holds the mutex, so taking the lock here
  // also waits until that callback is finished with the shared vectors.
  std::lock_guard lock(m);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i)
    EXPECT_EQ(order[i], i);
  EXPECT_EQ(replies[0], "[]");
  EXPECT_EQ(replies[1], "\"" PARVEX_VERSION "\"");
  EXPECT_EQ(replies[2], "error: command no_such_call not found");
}

TEST(EventHub, ListenersGetLinesUntilTheyLeaveAndSinksMayOutliveTheHub) {
  std::vector<std::string> lines;
  // Declared outside the block so that the sink is still there to be called after the hub is
  // destroyed.
  commands::EventSink kept;
  {
    shell::EventHub hub;
    int id = hub.subscribe([&](const std::string& line) { lines.push_back(line); });
    kept = hub.sink();
    kept("scheduler-file-created", object({{"path", "/x/a.txt"}}));
    // From here on the hub has no listener, so "after" must leave no line; of the three events
    // sent, only the first is expected.
    hub.unsubscribe(id);
    hub.emit("after", json::Value());
  }
  kept("after-the-hub", json::Value());  // goes nowhere, safely
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"event":"scheduler-file-created","payload":{"path":"/x/a.txt"}})"}));
}

// A journal folder of the test's own, in which a killed program left its
// runs (the journals written by hand in the documented form, over real
// files); the page's events are kept as lines.
class RecoveredRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // The journal folder and the pending notices are shared by the whole process, not held by the
    // fixture, so they are set before each test and put back in TearDown.
    undo::set_journal_folder(data / "journal");
    (void)undo::take_recovery_notices();  // what other tests left pending
    events.subscribe([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override {
    undo::set_journal_folder({});
    (void)undo::take_recovery_notices();
  }

  // The id and operation are pasted in as plain text, while the plan must already be valid JSON.
  // The lock file is only created, and nothing holds it, as after a killed program.
  void leave_journal(const std::string& id, const std::string& operation, const std::string& plan) {
    parvex_test::write_text(data / "journal" / (id + ".lock"), "");
    parvex_test::write_text(data / "journal" / (id + ".json"),
                            R"({"operation":")" + operation + R"(","plan":)" + plan + "}");
  }
  // A rename killed in its first phase: `original` is under its temporary
  // name.
  void leave_killed_rename(const std::string& id, const std::string& original) {
    std::string temporary = "__parvex_tmp_" + original;
    parvex_test::write_text(dir / temporary, "content of " + original);
    // The plan holds one triple of original, temporary and target path. For "a1.txt" the names are
    // a1.txt, __parvex_tmp_a1.txt and new-a1.txt, and only the second exists on disk.
    leave_journal(id, "rename",
                  R"({"files":[[")" + path(original) + R"(",")" + path(temporary) + R"(",")" +
                      path("new-" + original) + R"("]]})");
  }
  // Escaped, without quotes around it, because the callers paste it inside JSON strings, where the
  // backslashes of a Windows path would otherwise be read as escapes.
  std::string path(const std::string& name) const {
    return parvex_test::json_escaped(dir.text(name));
  }

  parvex_test::TempDir data, dir;
  app::SharedState state;
  shell::EventHub events;
  std::vector<std::string> lines;
};

TEST_F(RecoveredRuns, AreAnnouncedAfterTheNextCallExactlyOnce) {
  enum class RecoveredBy { StartUp, TheCall };
  struct Case {
    const char* what;
    RecoveredBy by;
    std::string call;
    std::string args;
  };
  parvex_test::write_text(dir / "b.txt", "b");
  const Case cases[] = {
      {"recovered at start, before the page listened", RecoveredBy::StartUp, "shell:version", "{}"},
      {"recovered by a rename run, which first puts right what an earlier one left",
       RecoveredBy::TheCall, "execute_rename",
       R"({"files":[[")" + path("b.txt") +
           R"(","b.txt"]],"rules":[{"type":"replace","find":"b",)"
           R"("replace":"c","use_regex":false,"ignore_case":false}]})"},
  };
  ShellOps ops(events, {Pickers::Native, {}});
  shell::CommandRunner runner(state, events, ops);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's listener keeps adding to the same vector, so the lines of the previous case
    // have to go before this one counts its own.
    lines.clear();
    // Each case gets its own file and journal id, a1.txt with 0001 and then a2.txt with 0002, so
    // that nothing left by the first can satisfy the second.
    std::string original = "a" + std::to_string(++n) + ".txt";
    leave_killed_rename("000" + std::to_string(n), original);
    // In the other case nothing is recovered yet, and the rename call below has to do it.
    if (c.by == RecoveredBy::StartUp)
      undo::recover_unfinished_runs(state.undo);

    auto reply = runner.run(c.call, *json::parse(c.args));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(parvex_test::read_text(dir / original), "content of " + original);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"event":"run-recovered","payload":{"operation":"rename","files":1,)"
                         R"("recorded":0,"failures":[],"record_id":null}})"}));
    // A second call gives the runner another chance to announce; the count must stay at one.
    ASSERT_TRUE(runner.run("list_undo", object({})));
    EXPECT_EQ(lines.size(), 1u) << "announced again";
  }
  // The rename of the second case was carried out too, not replaced by the recovery.
  EXPECT_EQ(parvex_test::read_text(dir / "c.txt"), "b");
}

TEST_F(RecoveredRuns, ThePageTakesThoseOfStartUpOnceOldestFirst) {
  // A rename put right; a rename whose original name another file took
  // meanwhile; a file run whose one finished move becomes an undo record.
  leave_killed_rename("0001", "a.txt");
  leave_killed_rename("0002", "taken.txt");
  // The original name is occupied before recovery runs, so moving the temporary file back would
  // overwrite this one.
  parvex_test::write_text(dir / "taken.txt", "someone else's");
  leave_journal("0003", "file_move", "{}");
  parvex_test::write_text(dir / "sorted" / "x.txt", "x");
  // A finished move is noted as a JSON array of source and destination, closed by a newline. Only
  // the destination exists on disk, which matches a completed move.
  parvex_test::write_text(data / "journal" / "0003.notes",
                          R"([")" + path("x.txt") + R"(",")" + path("sorted/x.txt") + "\"]\n");
  undo::recover_unfinished_runs(state.undo);
  ShellOps ops(events, {Pickers::Native, {}});
  shell::CommandRunner runner(state, events, ops);

  auto reply = runner.run("shell:recovery_notices", object({}));
  ASSERT_TRUE(reply) << reply.error();
  auto runs = json::parse(*reply);
  ASSERT_TRUE(runs && runs->is_array()) << *reply;
  ASSERT_EQ(runs->as_array().size(), 3u) << *reply;
  const json::Value& done = runs->as_array()[0];
  EXPECT_EQ(json::to_compact(done),
            R"({"operation":"rename","files":1,"recorded":0,"failures":[],"record_id":null})");
  const json::Value& failed = runs->as_array()[1];
  // Nothing was put back, so the file count is 0 and the single failure names the path that was
  // occupied.
  EXPECT_EQ(failed.find("files")->as_uint(), 0u);
  ASSERT_EQ(failed.find("failures")->as_array().size(), 1u);
  EXPECT_NE(failed.find("failures")->as_array()[0].as_string().find(dir.text("taken.txt")),
            std::string::npos);
  EXPECT_EQ(parvex_test::read_text(dir / "taken.txt"), "someone else's");
  const json::Value& moved = runs->as_array()[2];
  EXPECT_EQ(moved.find("operation")->as_string(), "file_move");
  EXPECT_EQ(moved.find("files")->as_uint(), 1u);
  EXPECT_EQ(moved.find("recorded")->as_uint(), 1u);
  auto history = undo::list_undo(state.undo);
  ASSERT_EQ(history.size(), 1u);
  // The notice points at the very undo record that recovery made for the finished move.
  EXPECT_EQ(moved.find("record_id")->as_string(), history[0].id);

  // Asking takes the notices away, so a second request finds an empty list.
  EXPECT_EQ(runner.run("shell:recovery_notices", object({})), "[]");
  EXPECT_TRUE(lines.empty()) << "taken by the page, so not announced as well";
}

TEST(Assets, TheStartPageAndItsFilesAreEmbedded) {
  const shell::Asset* index = shell::find_asset("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("parvex-bridge.js"), std::string_view::npos);
  // The query is ignored in the lookup, and comparing pointers shows that both spellings reach the
  // same stored asset.
  EXPECT_EQ(shell::find_asset("/index.html?x=1"), index);
  EXPECT_EQ(shell::find_asset("/no/such/file.js"), nullptr);
  EXPECT_EQ(shell::find_asset("/../CMakeLists.txt"), nullptr);
}

}  // namespace
