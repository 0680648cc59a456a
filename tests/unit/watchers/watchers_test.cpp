#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "watchers/watchers.hpp"

namespace diagnostics = parvex_lib::diagnostics;
namespace json = parvex_lib::json;
namespace platform = parvex_lib::platform;
namespace recipes = parvex_lib::recipes;
namespace undo = parvex_lib::undo;
namespace watchers = parvex_lib::watchers;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

// Collects the events of the watcher threads. Must outlive the watchers.
class EventLog {
 public:
  watchers::EventSink sink() {
    // Captures this log and is called on the watcher threads. The payload is turned into text at
    // once, so nothing refers to it after the call.
    return [this](std::string_view name, const json::Value& payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::string(name) + " " + json::to_compact(payload));
      m_arrived.notify_all();
    };
  }

  // The next event as "name {payload}"; empty when none came within 20 s.
  std::string next() {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before waiting, so an event that is already queued returns at once,
    // and a wake-up without an event goes on waiting.
    if (!m_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return !m_events.empty(); }))
      return {};
    std::string event = std::move(m_events.front());
    m_events.pop_front();
    return event;
  }

  // The next event of that name, dropping those of other names before it.
  std::string next_named(std::string_view name) {
    // Each round has its own limit of 20 s, so the whole wait can be longer while events of other
    // names keep coming. An empty event means a timeout and ends the loop.
    for (std::string event = next(); !event.empty(); event = next()) {
      // The space after the name keeps a name from matching a longer one that begins the same way.
      if (event.starts_with(std::string(name) + " "))
        return event;
    }
    return {};
  }

  // The events that have come and not been taken.
  std::vector<std::string> waiting() {
    // Returns a copy made under the lock and does not wait, so it suits checks that nothing has
    // come.
    std::lock_guard lock(m_mutex);
    return {m_events.begin(), m_events.end()};
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<std::string> m_events;
};

// What the watchers need of the program: the undo history, recipes by name
// (empty chains: the recipe runs and changes nothing), the events and the
// kept file. Batches wait a short quiet spell, so that each is handled soon
// after its last file; no test here depends on the spell's length.
struct Program {
  EventLog log;
  undo::UndoState undo;
  recipes::RecipeState recipes;
  TempDir data;

  explicit Program(std::initializer_list<std::string> recipe_names = {}) {
    for (const std::string& name : recipe_names)
      add_recipe(name);
  }

  void add_recipe(const std::string& name) {
    recipes.lock()->recipes.push_back({"id-" + name, name, {}, {}, {}, "", ""});
  }

  watchers::Needs needs() { return {undo, recipes, log.sink(), kept_file(), 50ms}; }
  fs::path kept_file() const { return data.path() / "watchers.json"; }

  std::string start(watchers::SchedulerState& state, std::string dir, std::string recipe,
                    watchers::Keep keep = watchers::Keep::No) {
    auto id = watchers::start_watcher(state, needs(), {std::move(dir), std::move(recipe), keep});
    // A failed start is recorded but does not end the test; the caller then gets an empty id.
    EXPECT_TRUE(id.has_value()) << id.error().display();
    return id.value_or("");
  }
};

// Builds the text with the library's own payload function. The id "id" is a dummy that does not
// appear in the payload, which holds only directory, path and recipe.
std::string expected_event(const std::string& dir, const std::string& path,
                           const std::string& recipe) {
  return "scheduler-file-created " + json::to_compact(watchers::file_created_payload(
                                         {"id", dir, recipe, true, false, 0, {}}, path));
}

// The processed event of a file that a recipe with empty chains left as it
// was.
std::string unchanged_event(const std::string& dir, const std::string& path,
                            const std::string& recipe) {
  return "scheduler-file-processed {\"directory\":\"" + parvex_test::json_escaped(dir) +
         "\",\"error\":null,\"path\":\"" + parvex_test::json_escaped(path) + "\",\"recipe\":\"" +
         recipe + "\",\"results\":{\"file_ops\":[],\"final_path\":\"" +
         parvex_test::json_escaped(path) + "\",\"image\":null,\"renamed_to\":null}}";
}

TEST(WatcherList, StartListsRecordsInStartOrderAndStopRemovesThem) {
  Program program{"Web photos"};
  TempDir dir;
  watchers::SchedulerState state;
  std::string first = program.start(state, dir.text(""), "Web photos");
  // A missing folder does not make the start fail, and an empty recipe name is allowed: such a
  // watcher only announces files.
  std::string second = program.start(state, "/no/such/folder", "");
  EXPECT_EQ(first.size(), 36u);
  EXPECT_NE(first, second);

  auto records = watchers::list_watchers(state);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, first);
  EXPECT_EQ(records[0].directory, dir.text(""));
  EXPECT_EQ(records[0].recipe_name, "Web photos");
  EXPECT_TRUE(records[0].active);
  EXPECT_EQ(records[1].directory, "/no/such/folder");
  EXPECT_EQ(records[1].recipe_name, "");

  json::Writer w;
  watchers::write_record(w, records[1]);
  // The watcher on the missing folder is written as active here. A kept watcher whose folder has
  // gone is listed as inactive after a restore instead.
  EXPECT_EQ(w.text(),
            R"({"id":")" + second +
                R"(","directory":"/no/such/folder","recipe_name":"","active":true,"keep":false,)"
                R"("handled":0,"recent":[]})");

  // An unknown id is ignored and leaves the list as it was.
  watchers::stop_watcher(state, program.kept_file(), "unknown");
  EXPECT_EQ(watchers::list_watchers(state).size(), 2u);
  // A watcher on a missing folder must still stop (its thread waits on the
  // cancellation alone).
  watchers::stop_watcher(state, program.kept_file(), second);
  watchers::stop_watcher(state, program.kept_file(), first);
  EXPECT_TRUE(watchers::list_watchers(state).empty());
}

TEST(WatcherEvents, NewFileIsAnnouncedWithDirectoryPathAndRecipe) {
  Program program{"r1"};
  TempDir dir;
  watchers::SchedulerState state;
  const std::string folder = dir.text("in");
  // The folder has to exist before the watcher starts, so that the watcher can observe it.
  fs::create_directory(folder);
  program.start(state, folder, "r1");

  write_text(dir / "in" / "a.jpg", "x");
  const std::string file = dir.text("in/a.jpg");
  EXPECT_EQ(program.log.next_named(watchers::kFileCreatedEvent),
            expected_event(folder, file, "r1"));
  // expected_event uses the same library code as the watcher, so this spells the text out once to
  // pin the format. The paths are escaped because a Windows path has backslashes.
  EXPECT_EQ(expected_event(folder, file, "r1"),
            "scheduler-file-created {\"directory\":\"" + parvex_test::json_escaped(folder) +
                "\",\"path\":\"" + parvex_test::json_escaped(file) + "\",\"recipe\":\"r1\"}");
}

TEST(WatcherEvents, OnlyFilesNewToTheFolderItselfCount) {
  Program program;
  TempDir dir;
  watchers::SchedulerState state;
  const std::string folder = dir.text("in");
  fs::create_directory(folder);
  // These files exist before the start, so the watcher must not announce them.
  write_text(dir / "in" / "old.txt", "x");
  write_text(dir / "in" / "doomed.txt", "x");
  write_text(dir / "elsewhere" / "moved.txt", "x");
  program.start(state, folder, "");

  // None of these announces anything: a subfolder, a file inside it, a
  // rename inside the folder (the renamed file stays, so only the kind of
  // change keeps it quiet), a change and a removal.
  fs::create_directory(dir / "in" / "sub");
  write_text(dir / "in" / "sub" / "deep.txt", "x");
  fs::rename(dir / "in" / "old.txt", dir / "in" / "renamed.txt");
  write_text(dir / "in" / "renamed.txt", "changed");
  fs::remove(dir / "in" / "doomed.txt");
  // A file moved in from another folder does; events come in order, so it
  // must be the first one.
  fs::rename(dir / "elsewhere" / "moved.txt", dir / "in" / "moved.txt");
  // Takes the next event of any name, so an announcement from one of the quiet changes above would
  // arrive here first and fail the comparison. With no recipe there are no processed events in
  // between.
  EXPECT_EQ(program.log.next(), expected_event(folder, dir.text("in/moved.txt"), ""));
  write_text(dir / "in" / "last.txt", "x");
  EXPECT_EQ(program.log.next(), expected_event(folder, dir.text("in/last.txt"), ""));
}

TEST(WatcherEvents, EveryWatcherOfTheFolderAnnouncesAndAStoppedOneNoMore) {
  Program program{"stopped", "kept"};
  TempDir dir;
  watchers::SchedulerState state;
  // The text of the directory itself ends in a separator, which is why file names are simply
  // appended to it below.
  const std::string folder = dir.text("");
  std::string stopped = program.start(state, folder, "stopped");
  program.start(state, folder, "kept");
  // Both watchers have a recipe, so processed events may come in between; next_named drops them.
  auto created = [&] { return program.log.next_named(watchers::kFileCreatedEvent); };

  write_text(dir / "one.txt", "x");
  // The two threads may announce in either order, so the events are compared as a set. The same
  // event twice would leave one entry and fail.
  std::set<std::string> both = {created(), created()};
  EXPECT_EQ(both, (std::set<std::string>{expected_event(folder, folder + "one.txt", "stopped"),
                                         expected_event(folder, folder + "one.txt", "kept")}));

  // Once stop_watcher has returned its thread is gone, so the only event
  // for the next file is the kept watcher's.
  watchers::stop_watcher(state, program.kept_file(), stopped);
  write_text(dir / "two.txt", "x");
  // The second file catches a stray event of the stopped watcher even if it came after the kept
  // watcher's event for two.txt.
  write_text(dir / "three.txt", "x");
  EXPECT_EQ(created(), expected_event(folder, folder + "two.txt", "kept"));
  EXPECT_EQ(created(), expected_event(folder, folder + "three.txt", "kept"));
  watchers::stop_all_watchers(state);
  EXPECT_TRUE(watchers::list_watchers(state).empty());
}

// ---- Batches, own outputs ----------------------------------------------------

TEST(WatcherBatches, ABatchIsReadyAfterAQuietSpellOrWhenItHasLastedLongEnough) {
  const auto t0 = watchers::Clock::time_point{} + 100s;
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> added_at;  // after t0
    std::chrono::milliseconds asked_at;
    bool ready;
    std::chrono::milliseconds left;
  };
  // A batch ends 1000 ms after its last file or 4000 ms after its first, whichever is earlier.
  // Files at 0 and 800 asked at 1500 give 1800 - 1500 = 300 ms left. With the last file at 3600
  // the quiet spell would end at 4600, so the limit of 4000 applies and 100 ms are left at 3900.
  const Case cases[] = {
      {"one file, still quiet", {0ms}, 400ms, false, 600ms},
      {"one file, quiet long enough", {0ms}, 1000ms, true, 0ms},
      {"a later file restarts the quiet spell", {0ms, 800ms}, 1500ms, false, 300ms},
      {"a steady stream ends at the longest",
       {0ms, 900ms, 1800ms, 2700ms, 3600ms},
       3900ms,
       false,
       100ms},
      {"a steady stream is cut at the longest",
       {0ms, 900ms, 1800ms, 2700ms, 3600ms},
       4000ms,
       true,
       0ms},
  };
  for (const Case& c : cases) {
    watchers::Batcher batcher(1000ms, 4000ms);
    int n = 0;
    // The counter gives each file a path of its own, so the cases test timing alone and not
    // repeated files.
    for (auto at : c.added_at)
      batcher.add("/in/f" + std::to_string(n++), t0 + at);
    EXPECT_EQ(batcher.ready(t0 + c.asked_at), c.ready) << c.what;
    EXPECT_EQ(batcher.time_left(t0 + c.asked_at), c.left) << c.what;
  }
}

TEST(WatcherBatches, TakeGivesEachFileOnceInOrderAndEmptiesTheBatch) {
  const auto t0 = watchers::Clock::time_point{} + 100s;
  watchers::Batcher batcher(1000ms, 4000ms);
  // An empty batch has no deadline, which is told apart from a deadline of zero, and it is not
  // ready.
  EXPECT_EQ(batcher.time_left(t0), std::nullopt);
  EXPECT_FALSE(batcher.ready(t0));
  batcher.add("/in/b", t0);
  batcher.add("/in/a", t0 + 10ms);
  // A repeated path neither appears twice nor moves: /in/b keeps its first place, ahead of /in/a.
  batcher.add("/in/b", t0 + 20ms);
  EXPECT_EQ(batcher.take(), (std::vector<std::string>{"/in/b", "/in/a"}));
  EXPECT_EQ(batcher.time_left(t0 + 5s), std::nullopt);
  // The next batch starts its own clock.
  batcher.add("/in/c", t0 + 10s);
  // The full quiet spell is left. Had the first file's time survived take(), the 4000 ms limit
  // would be long past.
  EXPECT_EQ(batcher.time_left(t0 + 10s), 1000ms);
}

// A flood of files is handled in batches of bounded size: a full batch is
// ready at once, and what is over stays, in order, for the next.
TEST(WatcherBatches, AFullBatchIsReadyAtOnceAndTheRestWaitsForTheNext) {
  const auto t0 = watchers::Clock::time_point{} + 100s;
  watchers::Batcher batcher(1000ms, 4000ms);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < watchers::kMostBatchFiles + 2; ++i) {
    paths.push_back("/in/f" + std::to_string(i));
    batcher.add(paths.back(), t0);
    if (i + 1 == watchers::kMostBatchFiles - 1) {
      EXPECT_FALSE(batcher.ready(t0));
    }
  }
  EXPECT_TRUE(batcher.ready(t0));
  EXPECT_EQ(batcher.time_left(t0), 0ms);
  const auto first = paths.begin() + watchers::kMostBatchFiles;
  EXPECT_EQ(batcher.take(), std::vector<std::string>(paths.begin(), first));
  EXPECT_FALSE(batcher.ready(t0));
  EXPECT_EQ(batcher.time_left(t0 + 400ms), 600ms);
  EXPECT_EQ(batcher.take(), std::vector<std::string>(first, paths.end()));
  EXPECT_EQ(batcher.time_left(t0), std::nullopt);
}

TEST(WatcherOwnOutputs, RunTemporariesAndRecentOutputsAreOwnOthersAreNot) {
  struct Case {
    std::string path;
    bool own;
  };
  // The prefix is looked for in the last part of the path, after a slash or a backslash. So a file
  // inside a folder named .parvex-x is not own, nor is the bare name .parvex without its hyphen.
  const Case names[] = {
      {"/in/.parvex-3f2a-0-photo.png", true}, {"/in/__parvex_tmp_0001_a.jpg", true},
      {"/in/__parvex_undo_17_a.jpg", true},   {"C:\\in\\__parvex_tmp_0001_a.jpg", true},
      {"/in/parvex-notes.txt", false},        {"/in/.parvex", false},
      {"/in/a__parvex_tmp_.jpg", false},      {"/.parvex-x/a.jpg", false},
  };
  const auto t0 = watchers::Clock::time_point{} + 100s;
  watchers::OwnOutputs own(30s);
  // Nothing has been remembered yet, so these paths are judged by name alone.
  for (const Case& c : names)
    EXPECT_EQ(own.is_own(c.path, t0), c.own) << c.path;

  const std::vector<std::string> written = {"/in/photo_a.png", "/in/sorted/a.txt"};
  own.remember(written, t0);
  // A remembered path counts for less than 30 s: still own at 29 s, and no longer at exactly 30 s.
  EXPECT_TRUE(own.is_own("/in/photo_a.png", t0 + 29s));
  EXPECT_TRUE(own.is_own("/in/sorted/a.txt", t0 + 1s));
  EXPECT_FALSE(own.is_own("/in/photo_b.png", t0 + 1s));
  // Forgotten after a while: a file the user puts there later is new.
  EXPECT_FALSE(own.is_own("/in/photo_a.png", t0 + 30s));
}

// ---- Applying ------------------------------------------------------------------

TEST(WatcherRecipes, AMissingRecipeFailsTheStartAndListsNothing) {
  Program program{"Web photos"};
  TempDir dir;
  watchers::SchedulerState state;
  // Recipe names are compared with their case, so "web photos" does not find "Web photos".
  auto id = watchers::start_watcher(state, program.needs(), {dir.text(""), "web photos"});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().display(), "配方不存在: web photos");
  EXPECT_TRUE(watchers::list_watchers(state).empty());
  EXPECT_FALSE(fs::exists(program.kept_file()));
}

// A file that is written in several parts and held open is handled once,
// after it was closed, and counted in the record.
TEST(WatcherRecipes, AFileStillBeingWrittenIsHandledOnlyOnceComplete) {
  Program program{"as is"};
  TempDir dir;
  watchers::SchedulerState state;
  const std::string folder = dir.text("in");
  fs::create_directory(folder);
  const std::string id = program.start(state, folder, "as is");
  const std::string file = dir.text("in/big.bin");
  const std::string small = dir.text("in/small.txt");
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(program.log.next(), expected_event(folder, file, "as is"));
    const std::string part(256 * 1024, 'x');
    auto write_parts = [&](int count) {
      for (int i = 0; i < count; ++i) {
        std::fwrite(part.data(), 1, part.size(), out);
        std::fflush(out);
      }
    };
    write_parts(2);
    // A small file dropped in meanwhile is complete at once, and handled
    // while the big one waits, unwritten but open. Had the big one counted
    // as complete when it appeared or when its writes paused, it would have
    // been handled in that batch or before it.
    write_text(small, "s");
    EXPECT_EQ(program.log.next(), expected_event(folder, small, "as is"));
    EXPECT_EQ(program.log.next(), unchanged_event(folder, small, "as is"));
    EXPECT_EQ(watchers::list_watchers(state)[0].handled, 1u);
    write_parts(3);
    std::fclose(out);
  }
  EXPECT_EQ(program.log.next(), unchanged_event(folder, file, "as is"));
  auto records = watchers::list_watchers(state);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].handled, 2u);
  ASSERT_EQ(records[0].recent.size(), 2u);
  EXPECT_EQ(records[0].recent[0].path, file);
  EXPECT_EQ(records[0].recent[0].final_path, file);
  EXPECT_EQ(records[0].recent[0].error, std::nullopt);
  EXPECT_EQ(records[0].recent[0].time.size(), 19u);
  EXPECT_EQ(records[0].recent[1].path, small);
  EXPECT_EQ(fs::file_size(file), 5u * 256 * 1024);
  EXPECT_EQ(program.log.waiting(), std::vector<std::string>{});
}

// Files that settle close together are one batch, and each is reported.
TEST(WatcherRecipes, FilesCopiedInTogetherAreEachReportedOnce) {
  Program program{"as is"};
  TempDir dir;
  watchers::SchedulerState state;
  const std::string folder = dir.text("in");
  fs::create_directory(folder);
  program.start(state, folder, "as is");
  std::set<std::string> expected;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    write_text(dir / "in" / name, name);
    expected.insert(dir.text(std::string("in/") + name));
  }
  std::set<std::string> reported;
  // Three takes are compared with three names as a set, so the order does not matter, while a file
  // reported twice would leave another one out.
  for (int i = 0; i < 3; ++i) {
    std::string event = program.log.next_named(watchers::kFileProcessedEvent);
    ASSERT_FALSE(event.empty());
    // The payload is the JSON after the first space of the event's text.
    auto payload = json::parse(event.substr(event.find(' ') + 1));
    ASSERT_TRUE(payload.has_value());
    reported.insert(payload->find("path")->as_string());
  }
  EXPECT_EQ(reported, expected);
  // Read straight after the third event, so the count has to be updated before that event is sent.
  EXPECT_EQ(watchers::list_watchers(state)[0].handled, 3u);
}

// Whether a warning that contains `text` is logged within 20 s. The log
// tells no one of its entries, so this looks every 10 ms.
bool warned_within(diagnostics::DiagnosticBuffer& warnings, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    {
      auto list = warnings.lock();
      if (std::ranges::any_of(list->entries, [&](const diagnostics::DiagnosticEntry& entry) {
            return entry.message.find(text) != std::string::npos;
          }))
        return true;
    }
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
}

// A recipe deleted while its watcher runs ends the applying; the watcher
// still announces new files.
TEST(WatcherRecipes, ARecipeDeletedLaterStopsTheApplying) {
  Program program{"as is"};
  TempDir dir;
  watchers::SchedulerState state;
  const std::string folder = dir.text("in");
  fs::create_directory(folder);
  program.start(state, folder, "as is");
  write_text(dir / "in" / "first.txt", "1");
  EXPECT_FALSE(program.log.next_named(watchers::kFileProcessedEvent).empty());

  TempDir logs;
  diagnostics::DiagnosticBuffer warnings;
  auto logging = diagnostics::start_logging(logs.path(), warnings);
  ASSERT_TRUE(logging.has_value()) << logging.error();
  program.recipes.lock()->recipes.clear();
  write_text(dir / "in" / "second.txt", "2");
  EXPECT_EQ(program.log.next_named("scheduler-file-created"),
            expected_event(folder, dir.text("in/second.txt"), "as is"));
  // The batch of second.txt finds the recipe gone and says so in the log:
  // had it applied the recipe all the same, its event would be waiting by
  // then.
  EXPECT_TRUE(warned_within(warnings, "stops applying: recipe as is no longer exists"));
  EXPECT_EQ(program.log.waiting(), std::vector<std::string>{});
  EXPECT_EQ(watchers::list_watchers(state)[0].handled, 1u);
  // It still announces what comes.
  write_text(dir / "in" / "third.txt", "3");
  EXPECT_EQ(program.log.next(), expected_event(folder, dir.text("in/third.txt"), "as is"));
}

// ---- Lost changes ----------------------------------------------------------------

// A recipe that puts "done_" before every name, so that a file handled
// twice shows as "done_done_…".
void add_prefix_recipe(Program& program, const std::string& name) {
  auto rule =
      json::parse(R"({"type":"insert","params":{"text":"done_","position":0},"enabled":true})");
  ASSERT_TRUE(rule.has_value());
  program.recipes.lock()->recipes.push_back({"id-" + name, name, {*rule}, {}, {}, "", ""});
}

// Takes events until `created` files were announced and `count` were
// processed (or none comes in time), and adds the paths processed, with
// their repeats, to `paths`; a file that failed fails the test.
void take_events(Program& program, std::size_t created, std::size_t count,
                 std::multiset<std::string>& paths) {
  const std::size_t had = paths.size();
  while (created > 0 || paths.size() - had < count) {
    std::string event = program.log.next();
    if (event.empty())
      return;
    if (event.starts_with(std::string(watchers::kFileCreatedEvent) + " ")) {
      created -= created > 0 ? 1 : 0;
      continue;
    }
    auto payload = json::parse(event.substr(event.find(' ') + 1));
    EXPECT_TRUE(payload && payload->find("error")->is_null()) << event;
    if (payload)
      paths.insert(payload->find("path")->as_string());
  }
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The folder watch loses what the system reports next, as when its queue
// overflows: first right after a batch was renamed (its renames are lost,
// and the listing finds the outputs as if they were new), then while new
// files come (their own changes are lost). The watcher warns, every new file
// is handled once, and neither its outputs nor the files that were there
// before are handled.
TEST(WatcherRecipes, FilesWhoseChangesWereLostAreHandledOnceAndOutputsNotAgain) {
  Program program;
  add_prefix_recipe(program, "prefix");
  TempDir dir;
  watchers::SchedulerState state;
  const std::string folder = dir.text("in");
  fs::create_directory(folder);
  write_text(dir / "in" / "before.txt", "b");
  program.start(state, folder, "prefix");
  TempDir logs;
  diagnostics::DiagnosticBuffer warnings;
  auto logging = diagnostics::start_logging(logs.path(), warnings);
  ASSERT_TRUE(logging.has_value()) << logging.error();
  auto lose_changes = [&] { state.lock()->watchers[0].folder_watch->lose_changes_for_test(); };

  std::set<std::string> expected_names{"before.txt"};
  std::multiset<std::string> expected;
  auto drop = [&](const std::string& stem, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = stem + std::to_string(i) + ".txt";
      write_text(dir / "in" / name, name);
      expected.insert(dir.text("in/" + name));
      expected_names.insert("done_" + name);
    }
  };
  drop("first-", 10);
  std::multiset<std::string> paths;
  take_events(program, 10, 0, paths);
  lose_changes();
  take_events(program, 0, 10, paths);
  EXPECT_TRUE(warned_within(warnings, "missed changes in " + folder));
  // What a listing finds settles once it has not changed for this long.
  std::this_thread::sleep_for(platform::kSettleInterval + 500ms);

  lose_changes();
  drop("second-", 10);
  take_events(program, 0, 10, paths);
  std::this_thread::sleep_for(platform::kSettleInterval + 500ms);
  // A last file: anything handled again would have been reported before
  // it.
  drop("last-", 1);
  take_events(program, 0, 1, paths);
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(names_in(dir / "in"), expected_names);
  EXPECT_EQ(watchers::list_watchers(state)[0].handled, 21u);
  EXPECT_EQ(program.log.waiting(), std::vector<std::string>{});
}

// ---- Kept watchers ---------------------------------------------------------------

std::string kept_text(const fs::path& file) {
  // A missing file reads as empty text, which differs from the "[]" left when the last kept
  // watcher is stopped.
  return fs::exists(file) ? parvex_test::read_text(file) : "";
}

TEST(WatcherKeeping, KeptWatchersAreListedInTheFileAndComeBackStoppedOnesDoNot) {
  Program program{"as is"};
  TempDir dir;
  const std::string folder = dir.text("in");
  const std::string gone = dir.text("gone");
  fs::create_directories(folder);
  fs::create_directories(gone);
  std::string kept, kept_gone, stopped;
  {
    // The inner scope stands for one run of the program. Its state is gone before the restore, so
    // only the file carries the watchers over.
    watchers::SchedulerState state;
    kept = program.start(state, folder, "as is", watchers::Keep::Yes);
    program.start(state, folder, "", watchers::Keep::No);
    kept_gone = program.start(state, gone, "", watchers::Keep::Yes);
    stopped = program.start(state, folder, "", watchers::Keep::Yes);
    // The file lists the kept watchers in start order and leaves out the one with Keep::No. It
    // holds id, directory and recipe only, so the counts of a run are not carried over.
    EXPECT_EQ(kept_text(program.kept_file()),
              "[\n  {\n    \"id\": \"" + kept + "\",\n    \"directory\": \"" +
                  parvex_test::json_escaped(folder) +
                  "\",\n    \"recipe_name\": \"as is\"\n  },\n  {\n    \"id\": \"" + kept_gone +
                  "\",\n    \"directory\": \"" + parvex_test::json_escaped(gone) +
                  "\",\n    \"recipe_name\": \"\"\n  },\n  {\n    \"id\": \"" + stopped +
                  "\",\n    \"directory\": \"" + parvex_test::json_escaped(folder) +
                  "\",\n    \"recipe_name\": \"\"\n  }\n]\n");
    // Stopping a single watcher takes it out of the file, unlike stop_all_watchers below.
    watchers::stop_watcher(state, program.kept_file(), stopped);
    EXPECT_EQ(kept_text(program.kept_file()).find(stopped), std::string::npos);
    // The end of the process stops them all but keeps the file.
    watchers::stop_all_watchers(state);
  }
  fs::remove(gone);

  watchers::SchedulerState state;
  // The same ids come back, so a caller can go on using an id from the earlier run, as the stops
  // below do.
  watchers::restore_kept_watchers(state, program.needs());
  auto records = watchers::list_watchers(state);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, kept);
  EXPECT_EQ(records[0].directory, folder);
  EXPECT_EQ(records[0].recipe_name, "as is");
  EXPECT_TRUE(records[0].keep);
  EXPECT_TRUE(records[0].active);
  EXPECT_EQ(records[1].id, kept_gone);
  // A kept watcher whose folder has gone is listed as inactive and not dropped, so it can still be
  // stopped by its id.
  EXPECT_FALSE(records[1].active);

  // The restored watcher works.
  write_text(dir / "in" / "after.txt", "x");
  // A processed event, not just an announcement, shows that the restored watcher found its recipe
  // by name again.
  EXPECT_EQ(program.log.next_named(watchers::kFileProcessedEvent).empty(), false);
  watchers::stop_watcher(state, program.kept_file(), kept);
  watchers::stop_watcher(state, program.kept_file(), kept_gone);
  EXPECT_EQ(kept_text(program.kept_file()), "[]\n");
}

TEST(WatcherKeeping, AKeptFileThatDoesNotReadRestoresNothing) {
  // An empty file, an object in place of the list, a list whose entries are a number and a record
  // with a numeric id, and text that is not JSON. Each must restore nothing.
  const std::string bad_files[] = {"", "{}", "[1, {\"id\": 2}]", "not json"};
  for (const std::string& text : bad_files) {
    // A new Program for each text gives each one its own directory and kept file.
    Program program;
    write_text(program.kept_file(), text);
    watchers::SchedulerState state;
    watchers::restore_kept_watchers(state, program.needs());
    EXPECT_TRUE(watchers::list_watchers(state).empty()) << text;
  }
}

}  // namespace
