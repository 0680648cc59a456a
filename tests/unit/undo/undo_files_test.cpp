// Undoing runs on real files: renames and moves go back without ever
// replacing or losing a file; image runs get their replaced files back from
// backups and lose the files they made.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "undo/undo.hpp"

namespace parvex_lib::undo {
namespace {

namespace fs = std::filesystem;
using parvex_test::TempDir;
using parvex_test::write_text;
using Files = std::map<std::string, std::string>;

// Every file and folder below `root`: file name → content, folder name with
// a trailing "/" → "". Temporary names left behind show up here too.
Files snapshot(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      files[name] = parvex_test::read_text(entry.path());
    }
  }
  return files;
}

void create_files(const TempDir& dir, const Files& files) {
  for (const auto& [name, content] : files) {
    if (name.ends_with("/")) {
      fs::create_directories(dir / name);
    } else {
      write_text(dir / name, content);
    }
  }
}

// An entry of a record; a relative name is placed in `dir`, an empty one
// stays empty.
Change entry(const TempDir& dir, const std::string& original, const std::string& moved) {
  auto place = [&](const std::string& name) { return name.empty() ? name : dir.text(name); };
  return {.original_path = place(original), .new_path = place(moved)};
}

struct Move {
  std::string original;
  std::string moved;
};

struct MoveBackCase {
  const char* name;
  Operation operation;
  Files after_run;
  std::vector<Move> moves;
  Files after_undo;
  std::size_t not_restored = 0;  // files the undo must say it could not bring back
};

TEST(UndoFiles, MovesFilesBackToTheirOriginalNames) {
  const std::vector<MoveBackCase> cases = {
      {"plain rename", Operation::Rename, {{"b.txt", "A"}}, {{"a.txt", "b.txt"}}, {{"a.txt", "A"}}},
      {"a file that kept its name stays put",
       Operation::Rename,
       {{"k.txt", "K"}, {"b.txt", "A"}},
       {{"k.txt", "k.txt"}, {"a.txt", "b.txt"}},
       {{"k.txt", "K"}, {"a.txt", "A"}}},
      {"swapped names",
       Operation::Rename,
       {{"a.txt", "B"}, {"b.txt", "A"}},
       {{"a.txt", "b.txt"}, {"b.txt", "a.txt"}},
       {{"a.txt", "A"}, {"b.txt", "B"}}},
      {"chain recorded a→b first",
       Operation::Rename,
       {{"b.txt", "1"}, {"c.txt", "2"}},
       {{"a.txt", "b.txt"}, {"b.txt", "c.txt"}},
       {{"a.txt", "1"}, {"b.txt", "2"}}},
      {"chain recorded b→c first",
       Operation::Rename,
       {{"b.txt", "1"}, {"c.txt", "2"}},
       {{"b.txt", "c.txt"}, {"a.txt", "b.txt"}},
       {{"a.txt", "1"}, {"b.txt", "2"}}},
      {"three-way rotation",
       Operation::Rename,
       {{"x", "Z"}, {"y", "X"}, {"z", "Y"}},
       {{"x", "y"}, {"y", "z"}, {"z", "x"}},
       {{"x", "X"}, {"y", "Y"}, {"z", "Z"}}},
      {"non-ASCII names",
       Operation::Rename,
       {{"相片.jpg", "1"}, {"照片.jpg", "2"}},
       {{"照片.jpg", "相片.jpg"}, {"相片.jpg", "照片.jpg"}},
       {{"照片.jpg", "1"}, {"相片.jpg", "2"}}},
      {"deleted file skipped, others restored",
       Operation::Rename,
       {{"p2", "P"}, {"r2", "R"}},
       {{"p", "p2"}, {"q", "q2"}, {"r", "r2"}},
       {{"p", "P"}, {"r", "R"}},
       1},
      {"occupied original name left alone",
       Operation::Rename,
       {{"o.txt", "newcomer"}, {"n.txt", "moved"}, {"m2", "M"}},
       {{"o.txt", "n.txt"}, {"m", "m2"}},
       {{"o.txt", "newcomer"}, {"n.txt", "moved"}, {"m", "M"}},
       1},
      {"missing original folder",
       Operation::Rename,
       {{"n.txt", "N"}},
       {{"gone/o.txt", "n.txt"}},
       {{"n.txt", "N"}},
       1},
      {"empty paths skipped",
       Operation::Rename,
       {{"k", "K"}, {"w", "V"}},
       {{"", "k"}, {"k2", ""}, {"v", "w"}},
       {{"k", "K"}, {"v", "V"}}},
      {"move across folders keeps created folders",
       Operation::FileMove,
       {{"in/", ""}, {"out/sub/f.txt", "F"}},
       {{"in/f.txt", "out/sub/f.txt"}},
       {{"in/", ""}, {"in/f.txt", "F"}, {"out/", ""}, {"out/sub/", ""}}},
      {"moved files swapped",
       Operation::FileMove,
       {{"a/x", "B"}, {"b/x", "A"}},
       {{"a/x", "b/x"}, {"b/x", "a/x"}},
       {{"a/", ""}, {"a/x", "A"}, {"b/", ""}, {"b/x", "B"}}},
  };
  for (const MoveBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    create_files(dir, c.after_run);
    std::vector<Change> entries;
    for (const Move& m : c.moves)
      entries.push_back(entry(dir, m.original, m.moved));
    UndoState state;
    std::string id = record_operation(state, c.operation, entries);

    auto undone = undo_operation(state, id);
    if (c.not_restored == 0) {
      EXPECT_TRUE(undone.has_value()) << undone.error().display();
    } else {
      ASSERT_FALSE(undone.has_value());
      EXPECT_TRUE(undone.error().display().starts_with(std::to_string(c.not_restored) +
                                                       " 个文件未能恢复: "))
          << undone.error().display();
    }
    EXPECT_EQ(snapshot(dir.path()), c.after_undo);
    EXPECT_TRUE(list_undo(state).empty());
  }
}

TEST(UndoFiles, AFileWithNowhereToGoKeepsItsTemporaryName) {
  // The first entry cannot return (its folder is gone) and falls back to
  // where the run put it, n1. That takes the original name of the last
  // entry, whose own fallback n2 has meanwhile been taken by the second
  // entry. The last file then has no free name and must survive under its
  // temporary one.
  TempDir dir;
  create_files(dir, {{"n1", "first"}, {"n3", "second"}, {"n2", "last"}});
  std::vector<Change> entries = {entry(dir, "gone/x", "n1"), entry(dir, "n2", "n3"),
                                 entry(dir, "n1", "n2")};
  UndoState state;
  std::string id = record_operation(state, Operation::Rename, entries);

  auto undone = undo_operation(state, id);
  ASSERT_FALSE(undone.has_value());
  EXPECT_TRUE(undone.error().display().starts_with("2 个文件未能恢复: "))
      << undone.error().display();
  Files files = snapshot(dir.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files["n1"], "first");
  EXPECT_EQ(files["n2"], "second");
  // "_" sorts before "n": the temporary name comes first.
  const auto& [parked_name, parked_content] = *files.begin();
  EXPECT_TRUE(parked_name.starts_with("__parvex_undo_")) << parked_name;
  EXPECT_TRUE(parked_name.ends_with("__n2")) << parked_name;
  EXPECT_EQ(parked_content, "last");
}

TEST(UndoFiles, RecordIsGoneEvenWhenNothingCouldBeReversed) {
  TempDir dir;
  UndoState state;
  std::vector<Change> entries = {entry(dir, "a", "b")};
  std::string id = record_operation(state, Operation::Rename, entries);
  auto undone = undo_operation(state, id);
  ASSERT_FALSE(undone.has_value());
  EXPECT_EQ(undone.error().display(), "1 个文件未能恢复: " + dir.text("b") + " (文件已不在)");
  EXPECT_TRUE(list_undo(state).empty());
  ASSERT_FALSE(undo_operation(state, id).has_value());
  EXPECT_TRUE(snapshot(dir.path()).empty());
}

// A backup store in a folder of its own for one test; the store is unset
// again at the end.
class ImageUndo : public ::testing::Test {
 protected:
  void use_store(std::uint64_t copy_cap = kBackupCopyCap, bool links = true) {
    set_backup_store({store.path(), copy_cap, links});
  }
  void TearDown() override { set_backup_store({}); }

  // Keeps `name`'s bytes in `backups` as backup `index`, then writes `now`
  // over it, as an image run does; yields the record's entry.
  Change replace(Backups& backups, std::size_t index, const std::string& name,
                 const std::string& now) {
    return replace_in(dir, backups, index, name, now);
  }
  static Change replace_in(const TempDir& where, Backups& backups, std::size_t index,
                           const std::string& name, const std::string& now) {
    Change change = entry(where, name, name);
    change.replaced = true;
    change.backup_path = backups.keep(where / name, index);
    fs::remove(where / name);  // a new file, as the run's write makes
    write_text(where / name, now);
    return change;
  }

  std::size_t runs_kept() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(store.path()))
      n += e.is_directory() ? 1 : 0;
    return n;
  }

  TempDir dir, store;
};

TEST_F(ImageUndo, PutsReplacedFilesBackByteForByteAndRemovesNewOnes) {
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "hard links" : "copies");
    TempDir files;
    use_store(kBackupCopyCap, links);
    create_files(files, {{"in.jpg", std::string("orig\0inal\xff", 10)},
                         {"src.jpg", "source"},
                         {"old.png", "an older output"},
                         {"other.png", "untouched"}});
    auto backups = Backups::for_new_run();
    ASSERT_NE(backups, nullptr);
    std::vector<Change> entries = {replace_in(files, *backups, 0, "in.jpg", "rewritten"),
                                   replace_in(files, *backups, 1, "old.png", "replaced output")};
    entries[1].original_path = files.text("src.jpg");
    write_text(files / "src.png", "new output");
    entries.push_back(entry(files, "src.jpg", "src.png"));
    entries.push_back(entry(files, "src.jpg", "never-written.png"));
    UndoState state;
    std::string id = record_operation(state, Operation::ImageProcess, entries, std::move(backups));
    EXPECT_EQ(runs_kept(), 1u);

    EXPECT_TRUE(undo_operation(state, id).has_value());
    EXPECT_EQ(snapshot(files.path()), (Files{{"in.jpg", std::string("orig\0inal\xff", 10)},
                                             {"src.jpg", "source"},
                                             {"old.png", "an older output"},
                                             {"other.png", "untouched"}}));
    // The backups went with the record.
    EXPECT_EQ(runs_kept(), 0u);
    EXPECT_TRUE(list_undo(state).empty());
  }
}

TEST_F(ImageUndo, SaysWhichReplacedFilesItCouldNotRestore) {
  use_store();
  create_files(dir, {{"a.jpg", "A"}, {"b.jpg", "B"}, {"c.png", "C new"}});
  auto backups = Backups::for_new_run();
  std::vector<Change> entries = {replace(*backups, 0, "a.jpg", "A new"),
                                 replace(*backups, 1, "b.jpg", "B new"),
                                 entry(dir, "c.jpg", "c.png")};
  entries[1].backup_path.clear();  // none could be kept for it
  fs::remove(backups->path_for(1));
  UndoState state;
  std::string id = record_operation(state, Operation::ImageProcess, entries, std::move(backups));

  auto undone = undo_operation(state, id);
  ASSERT_FALSE(undone.has_value());
  EXPECT_EQ(undone.error().display(), "1 个文件未能恢复: " + dir.text("b.jpg") + " (备份已不在)");
  // What could be undone was, and the file without a backup stays.
  EXPECT_EQ(snapshot(dir.path()), (Files{{"a.jpg", "A"}, {"b.jpg", "B new"}}));
  EXPECT_TRUE(list_undo(state).empty());
}

TEST_F(ImageUndo, CopiesOverTheCapPushOutTheOldestRunsBackups) {
  use_store(/*copy_cap=*/10, /*links=*/false);
  create_files(dir, {{"one.jpg", "123456"}, {"two.jpg", "abcdef"}, {"big.jpg", "0123456789x"}});
  UndoState state;
  auto first = Backups::for_new_run();
  Change one = replace(*first, 0, "one.jpg", "1 new");
  EXPECT_FALSE(one.backup_path.empty());
  std::string first_id =
      record_operation(state, Operation::ImageProcess, std::vector{one}, std::move(first));
  auto second = Backups::for_new_run();
  Change two = replace(*second, 0, "two.jpg", "2 new");
  // A file larger than the cap is not kept at all.
  Change big = replace(*second, 1, "big.jpg", "big new");
  EXPECT_FALSE(two.backup_path.empty());
  EXPECT_TRUE(big.backup_path.empty());
  std::string second_id =
      record_operation(state, Operation::ImageProcess, std::vector{two, big}, std::move(second));

  // The first run's copy made room for the second's.
  auto first_undo = undo_operation(state, first_id);
  ASSERT_FALSE(first_undo.has_value());
  EXPECT_EQ(first_undo.error().display(),
            "1 个文件未能恢复: " + dir.text("one.jpg") + " (备份已不在)");
  auto second_undo = undo_operation(state, second_id);
  ASSERT_FALSE(second_undo.has_value());
  EXPECT_EQ(snapshot(dir.path()),
            (Files{{"one.jpg", "1 new"}, {"two.jpg", "abcdef"}, {"big.jpg", "big new"}}));
}

TEST_F(ImageUndo, BackupsLeaveWithTheirRecord) {
  use_store();
  write_text(dir / "a.jpg", "A");
  UndoState state;
  auto record_run = [&] {
    auto backups = Backups::for_new_run();
    Change change = replace(*backups, 0, "a.jpg", "A");
    return record_operation(state, Operation::ImageProcess, std::vector{change},
                            std::move(backups));
  };
  for (std::size_t i = 0; i < kMaxRecords; ++i)
    record_run();
  EXPECT_EQ(runs_kept(), kMaxRecords);
  record_run();  // the 51st pushes out the first, and its backups
  EXPECT_EQ(runs_kept(), kMaxRecords);
  clear_undo(state);
  EXPECT_EQ(runs_kept(), 0u);
}

TEST_F(ImageUndo, PruningRemovesOnlyBackupsNoRecordHolds) {
  use_store();
  write_text(dir / "a.jpg", "A");
  UndoState state;
  auto held = Backups::for_new_run();
  Change change = replace(*held, 0, "a.jpg", "A2");
  fs::path held_folder = held->folder();
  record_operation(state, Operation::ImageProcess, std::vector{change}, std::move(held));
  // What a process that ended without cleaning up left behind.
  fs::create_directories(store / "left-over");
  write_text(store / "left-over" / "0", "old bytes");
  write_text(store / "stray.lock", "");

  prune_backups();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(store.path()))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::string held_name = held_folder.filename().string();
  EXPECT_EQ(left, (std::vector<std::string>{held_name, held_name + ".lock"}));
  EXPECT_EQ(parvex_test::read_text(held_folder / "0"), "A");
}

}  // namespace
}  // namespace parvex_lib::undo
