// Undo records handed from a short-lived program to the window: written to
// files, their backups kept through start-up pruning, taken back into a
// history that can undo them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "undo/handoff.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::undo {
namespace {

namespace fs = std::filesystem;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    set_backup_store({store.path()});
    set_handoff_folder(handoff.path());
  }
  void TearDown() override {
    set_handoff_folder({});
    set_backup_store({});
  }

  // An image run that wrote `name` in place, its old bytes in a backup.
  std::string record_image_run(UndoState& state, const std::string& name, const std::string& now) {
    auto backups = Backups::for_new_run();
    EXPECT_NE(backups, nullptr);
    Change change{dir.text(name), dir.text(name), true, backups->keep(dir / name, 0)};
    fs::remove(dir / name);
    write_text(dir / name, now);
    return record_operation(state, Operation::ImageProcess, std::vector{change},
                            std::move(backups));
  }

  std::vector<std::string> names_in(const TempDir& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.path()))
      names.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order.
    std::ranges::sort(names);
    return names;
  }

  std::size_t runs_kept() {
    std::size_t n = 0;
    // Each run keeps its backups in a folder of its own, so folders are what is counted.
    for (const auto& e : fs::directory_iterator(store.path()))
      n += e.is_directory() ? 1 : 0;
    return n;
  }

  TempDir dir, store, handoff;
};

TEST_F(Handoff, RecordsSurviveTheirProgramAndPruningAndCanBeUndoneByTheTaker) {
  write_text(dir / "photo.jpg", std::string("orig\0inal\xff", 10));
  write_text(dir / "b.txt", "renamed");
  fs::create_directory(dir / "made");
  // What a file run adds to its record travels with it.
  const auto then = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
                    std::chrono::microseconds(123456);
  const RecordExtras extras{{AttributeState{dir.text("a.txt"), false, std::nullopt, then}},
                            {dir.text("made")},
                            {SourceKind::Apply, ""}};
  std::vector<UndoSummary> before;
  {
    UndoState script;  // the program that ends after its runs
    record_image_run(script, "photo.jpg", "rewritten");
    std::vector<Change> rename{{dir.text("a.txt"), dir.text("b.txt")}};
    record_operation(script, Operation::Rename, rename, nullptr, extras);
    before = list_undo(script);
    EXPECT_EQ(hand_over(script), 2u);
    EXPECT_TRUE(list_undo(script).empty());
  }
  EXPECT_EQ(names_in(handoff).size(), 2u);
  // Another program starting meanwhile leaves the waiting backups alone.
  prune_backups(is_handed_over_backup);
  EXPECT_EQ(runs_kept(), 1u);

  UndoState window;
  EXPECT_EQ(take_handed_over(window), 2u);
  EXPECT_TRUE(names_in(handoff).empty());
  std::vector<UndoSummary> after = list_undo(window);
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].timestamp, before[i].timestamp);
    EXPECT_EQ(after[i].operation, before[i].operation);
    EXPECT_EQ(after[i].source, before[i].source);
  }
  {
    auto records = window.lock();
    const RecordExtras& taken = records->back().extras;
    EXPECT_EQ(taken.attributes, extras.attributes);
    EXPECT_EQ(taken.made_folders, extras.made_folders);
    EXPECT_EQ(taken.source, extras.source);
  }
  // Taken, the backups are claimed again: pruning keeps them without asking.
  prune_backups();
  EXPECT_EQ(runs_kept(), 1u);

  for (const UndoSummary& s : after)
    EXPECT_TRUE(undo_operation(window, s.id).has_value()) << s.operation;
  EXPECT_EQ(read_text(dir / "photo.jpg"), std::string("orig\0inal\xff", 10));
  EXPECT_EQ(read_text(dir / "a.txt"), "renamed");
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
  EXPECT_FALSE(fs::exists(dir / "made"));
  EXPECT_EQ(platform::stat_following_links(dir / "a.txt")->modified, then);
  EXPECT_EQ(runs_kept(), 0u);
}

TEST_F(Handoff, WithoutATakerOnlyTheNewestFiftyWaitAndTheOthersLoseTheirBackups) {
  write_text(dir / "a.jpg", "A");
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kMaxRecords + 2; ++i) {
    // A new history each time, as if every run came from a program of its own.
    UndoState script;
    ids.push_back(record_image_run(script, "a.jpg", "A" + std::to_string(i)));
    hand_over(script);
  }
  EXPECT_EQ(names_in(handoff).size(), kMaxRecords);
  EXPECT_EQ(runs_kept(), kMaxRecords);
  UndoState window;
  EXPECT_EQ(take_handed_over(window), kMaxRecords);
  std::vector<UndoSummary> taken = list_undo(window);
  EXPECT_EQ(taken.front().id, ids.back());
  // Two runs more than the limit were handed over, so ids[0] and ids[1] are gone and ids[2] is the
  // oldest left.
  EXPECT_EQ(taken.back().id, ids[2]);
}

TEST_F(Handoff, ARecordWhoseBackupsAreStillHeldWaitsAndABrokenFileIsDropped) {
  write_text(dir / "a.jpg", "A");
  UndoState script;
  record_image_run(script, "a.jpg", "A2");
  fs::path folder;
  {
    auto records = script.lock();
    // Read before the handover, which empties this history.
    folder = records->front().backups->folder();
  }
  ASSERT_EQ(hand_over(script), 1u);
  write_text(handoff / "broken.json", R"({"operation":"rena)");
  {
    // The program that handed it over has not let go yet.
    auto still_held = Backups::adopt(folder);
    ASSERT_NE(still_held, nullptr);
    UndoState window;
    EXPECT_EQ(take_handed_over(window), 0u);
    EXPECT_EQ(names_in(handoff).size(), 1u);  // the broken file is gone, the record waits
    // Gives up the claim but keeps the backups, which the next taker needs.
    Backups::let_go(std::move(still_held));
  }
  UndoState window;
  EXPECT_EQ(take_handed_over(window), 1u);
  EXPECT_TRUE(names_in(handoff).empty());
}

TEST_F(Handoff, ARecordWhoseOrderIsNoCountIsStillTaken) {
  // A file edited or damaged on the disk: an order below zero or with a
  // fraction once threw while the window started.
  for (const char* order : {"-1", "2.5"}) {
    write_text(dir / "a.jpg", "A");
    UndoState script;
    record_image_run(script, "a.jpg", "A2");
    ASSERT_EQ(hand_over(script), 1u);
    ASSERT_EQ(names_in(handoff).size(), 1u);
    fs::path file = handoff / names_in(handoff).front();
    std::string text = read_text(file);
    std::size_t at = text.find("\"order\":");
    ASSERT_NE(at, std::string::npos) << text;
    std::size_t end = text.find_first_of(",}", at);
    text.replace(at, end - at, std::string("\"order\":") + order);
    write_text(file, text);
    UndoState window;
    EXPECT_EQ(take_handed_over(window), 1u) << order;
    EXPECT_TRUE(names_in(handoff).empty());
  }
}

}  // namespace
}  // namespace parvex_lib::undo
