// Run journals and what recovery does with one a killed run left: journals
// written by hand in the documented form, over real files, and a live
// journal that recovery must leave alone.

#include "undo/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.hpp"

namespace parvex_lib::undo {
namespace {

namespace fs = std::filesystem;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;
using Files = std::map<std::string, std::string>;

// Checks recovery by comparing whole folders before and after. A journal is a group of files with
// one id: the lock, the plan as JSON, and depending on the run a mark for its final phase or notes
// on its progress. recover_unfinished_runs reads them against the files actually there, then puts
// a rename back, finishes an undo, or turns completed image and file work into one undo record.
// The helper reads each entry as a file, so it suits only folders without subfolders.
Files snapshot(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = read_text(entry.path());
  return files;
}

// A journal folder for one test, forgotten again at its end.
class Journals : public ::testing::Test {
 protected:
  // Set before any journal is written or begun, as the folder is a process-wide setting.
  void SetUp() override { set_journal_folder(m_data / "journal"); }
  void TearDown() override {
    set_journal_folder({});
    take_recovery_notices();  // the notices are the program's, not this test's
  }

  // What a killed run leaves: its plan and its lock file, the lock no
  // longer held.
  void leave_journal(const std::string& id, const std::string& operation, const std::string& plan,
                     const std::vector<std::string>& extra = {}) {
    write_text(m_data / "journal" / (id + ".lock"), "");
    write_text(m_data / "journal" / (id + ".json"),
               R"({"operation":")" + operation + R"(","plan":)" + plan + "}");
    // The extra names are endings put after the id, such as ".final"; the file's presence is the
    // message, so it stays empty.
    for (const std::string& name : extra)
      write_text(m_data / "journal" / (id + name), "");
  }
  std::string path(const std::string& name) const {
    return parvex_test::json_escaped(m_dir.text(name));
  }
  Files journal_files() const { return snapshot(m_data / "journal"); }

  // Journals and backups live apart from the files being worked on, so a snapshot of one folder
  // never includes the other.
  TempDir m_data, m_dir;
  UndoState m_undo;
};

TEST_F(Journals, AKilledRenameGoesBackToTheOriginalNamesInEitherPhase) {
  // Two files exchanging names, a ↔ b.
  struct Case {
    const char* what;
    Files before;
    bool final;
  };
  const Case cases[] = {
      {"first phase: a under its temporary name, b not moved yet",
       {{"t0", "A"}, {"b", "B"}},
       false},
      {"second phase: a under its new name, b still temporary", {{"b", "A"}, {"t1", "B"}}, true},
      {"second phase: both under their new names", {{"b", "A"}, {"a", "B"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_dir.path());
    fs::create_directories(m_dir.path());
    for (const auto& [name, content] : c.before)
      write_text(m_dir / name, content);
    leave_journal("0001", "rename",
                  R"({"files":[[")" + path("a") + R"(",")" + path("t0") + R"(",")" + path("b") +
                      R"("],[")" + path("b") + R"(",")" + path("t1") + R"(",")" + path("a") +
                      R"("]]})",
                  c.final ? std::vector<std::string>{".final"} : std::vector<std::string>{});

    auto recovered = recover_unfinished_runs(m_undo);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].run, JournalledRun::Rename);
    EXPECT_TRUE(recovered[0].failures.empty());
    EXPECT_EQ(snapshot(m_dir.path()), (Files{{"a", "A"}, {"b", "B"}}));
    EXPECT_TRUE(journal_files().empty());
  }
}

TEST_F(Journals, AKilledRenameTakesBackItsStraightMovesNewestFirst) {
  // b → c while c → d (c moves first), then e ↔ f through temporary names.
  const std::string plan = R"({"straight":[[")" + path("c") + R"(",")" + path("d") + R"("],[")" +
                           path("b") + R"(",")" + path("c") + R"("]],"files":[[")" + path("e") +
                           R"(",")" + path("te") + R"(",")" + path("f") + R"("],[")" + path("f") +
                           R"(",")" + path("tf") + R"(",")" + path("e") + R"("]]})";
  const Files original{{"b", "B"}, {"c", "C"}, {"e", "E"}, {"f", "F"}};
  struct Case {
    const char* what;
    Files before;
    bool final;
    // How many files recovery has to move back. With c and b moved and e under te, that is three;
    // f has not moved and is not counted.
    std::size_t files_back;
  };
  const Case cases[] = {
      {"nothing moved yet", original, false, 0},
      {"c moved", {{"b", "B"}, {"d", "C"}, {"e", "E"}, {"f", "F"}}, false, 1},
      {"c and b moved", {{"c", "B"}, {"d", "C"}, {"e", "E"}, {"f", "F"}}, false, 2},
      {"e under its temporary name", {{"c", "B"}, {"d", "C"}, {"te", "E"}, {"f", "F"}}, false, 3},
      {"e arrived, f still temporary", {{"c", "B"}, {"d", "C"}, {"f", "E"}, {"tf", "F"}}, true, 4},
      {"every move made", {{"c", "B"}, {"d", "C"}, {"f", "E"}, {"e", "F"}}, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_dir.path());
    fs::create_directories(m_dir.path());
    for (const auto& [name, content] : c.before)
      write_text(m_dir / name, content);
    // The same plan in every case; only the files on disk and the mark tell how far the run came.
    leave_journal("0001", "rename", plan,
                  c.final ? std::vector<std::string>{".final"} : std::vector<std::string>{});

    auto recovered = recover_unfinished_runs(m_undo);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].files, c.files_back);
    EXPECT_TRUE(recovered[0].failures.empty());
    EXPECT_EQ(snapshot(m_dir.path()), original);
    EXPECT_TRUE(journal_files().empty());
  }
}

TEST_F(Journals, AKilledImageRunLosesOnlyTheTemporaryFilesItsPlanNames) {
  write_text(m_dir / ".parvex-1-0-a.jpg", "half written");
  // Named like a temporary file but not in this plan. Deleting by pattern would destroy the output
  // of a run still going.
  write_text(m_dir / ".parvex-2-0-a.jpg", "another run's, still writing");
  write_text(m_dir / "a.jpg", "the original");
  // The plan also names a temporary file that was never made; its absence is no obstacle, and only
  // the one removed file is counted below.
  leave_journal("0001", "image_process",
                R"({"temporaries":[")" + path(".parvex-1-0-a.jpg") + R"(",")" +
                    path(".parvex-1-1-b.jpg") + R"("]})");

  auto recovered = recover_unfinished_runs(m_undo);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].files, 1u);
  EXPECT_EQ(snapshot(m_dir.path()), (Files{{".parvex-2-0-a.jpg", "another run's, still writing"},
                                           {"a.jpg", "the original"}}));
}

TEST_F(Journals, TheFilesAKilledImageRunWroteBecomeOneUndoRecord) {
  // The run rewrote a.jpg in place (its old bytes are backup 0), made the
  // new b.png (noted as new), and was killed before c.jpg, whose output
  // already existed and was not touched yet.
  fs::path backups = m_data / "backups" / "run";
  fs::create_directories(backups);
  write_text(backups / "0", "a before");
  write_text(m_dir / "a.jpg", "a after");
  write_text(m_dir / "b.png", "b made");
  write_text(m_dir / "c.png", "the user's own c.png");
  // Inputs and outputs belong together by position: a.jpg to itself, b.jpg to b.png, c.jpg to
  // c.png.
  leave_journal("0001", "image_process",
                R"({"inputs":[")" + path("a.jpg") + R"(",")" + path("b.jpg") + R"(",")" +
                    path("c.jpg") + R"("],"outputs":[")" + path("a.jpg") + R"(",")" +
                    path("b.png") + R"(",")" + path("c.png") + R"("],"temporaries":[],)" +
                    R"("backups":")" + parvex_test::json_escaped(backups.string()) + R"("})");
  // A note is an output's position, and it counts only once its line has ended. The 1 stands for
  // b.png; the 2 has no line break, so c.png is not taken for the run's work.
  write_text(m_data / "journal" / "0001.notes", "1\n2");  // 2 was cut short

  auto recovered = recover_unfinished_runs(m_undo);
  ASSERT_EQ(recovered.size(), 1u);
  // a.jpg is known by its backup and b.png by its note, which makes two files in one record.
  EXPECT_EQ(recovered[0].recorded, 2u);
  auto records = list_undo(m_undo);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].operation, "image_process");
  EXPECT_EQ(records[0].id, recovered[0].record_id);
  // Undo restores a.jpg from its backup and deletes b.png, which did not exist before. If c.png
  // had been recorded as made, it would be deleted too.
  ASSERT_TRUE(undo_operation(m_undo, records[0].id));
  EXPECT_EQ(snapshot(m_dir.path()),
            (Files{{"a.jpg", "a before"}, {"c.png", "the user's own c.png"}}));
  EXPECT_FALSE(fs::exists(backups));  // the backups went with the record
}

TEST_F(Journals, AnImageRunsNotesThatAreNotIndexesAreSkipped) {
  // Notes damaged on the disk: a negative number and a fraction once threw
  // at every start, and the journal was never cleared.
  write_text(m_dir / "a.png", "a made");
  write_text(m_dir / "b.png", "b made");
  leave_journal("0001", "image_process",
                R"({"inputs":[")" + path("a.jpg") + R"(",")" + path("b.jpg") +
                    R"("],"outputs":[")" + path("a.png") + R"(",")" + path("b.png") +
                    R"("],"temporaries":[],"backups":null})");
  write_text(m_data / "journal" / "0001.notes", "-1\n0.0\n1e0\n\"0\"\n1\n");

  auto recovered = recover_unfinished_runs(m_undo);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].recorded, 1u);  // only b.png was noted by its index
  ASSERT_EQ(list_undo(m_undo).size(), 1u);
  EXPECT_TRUE(journal_files().empty());
}

TEST_F(Journals, TheMovesAKilledFileRunMadeBecomeOneUndoRecord) {
  fs::create_directories(m_dir / "sorted");
  write_text(m_dir / "sorted" / "x.txt", "someone else's");  // the first name x tried
  write_text(m_dir / "sorted" / "x (1).txt", "x");           // where x went
  write_text(m_dir / "y.txt", "y");                          // noted, not yet moved
  leave_journal("0001", "file_move", "{}");
  // Notes are written before the move, so one alone proves nothing. x.txt has two, the first for a
  // name that was taken; y.txt still stands at its source; the line for z.txt breaks off.
  std::string notes = "[\"" + path("x.txt") + "\",\"" + path("sorted/x.txt") + "\"]\n" + "[\"" +
                      path("x.txt") + "\",\"" + path("sorted/x (1).txt") + "\"]\n" + "[\"" +
                      path("y.txt") + "\",\"" + path("sorted/y.txt") + "\"]\n" + "[\"" +
                      path("z.txt");  // cut short
  write_text(m_data / "journal" / "0001.notes", notes);

  auto recovered = recover_unfinished_runs(m_undo);
  ASSERT_EQ(recovered.size(), 1u);
  // Just the move of x.txt to "sorted/x (1).txt" counts.
  EXPECT_EQ(recovered[0].files, 1u);
  auto records = list_undo(m_undo);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].operation, "file_move");
  EXPECT_EQ(records[0].id, recovered[0].record_id);
  // Undoing it puts x back, and nothing else moves.
  ASSERT_TRUE(undo_operation(m_undo, records[0].id));
  EXPECT_EQ(read_text(m_dir / "x.txt"), "x");
  // Undo must take back the numbered file and not the one at the first name tried.
  EXPECT_EQ(read_text(m_dir / "sorted" / "x.txt"), "someone else's");
  EXPECT_EQ(read_text(m_dir / "y.txt"), "y");
}

TEST_F(Journals, AKilledUndoIsFinished) {
  // An undo of a rename that exchanged a and b (a.txt now holds B's
  // content as "b" ...): each file waits under its parking name pa / pb on
  // its way back.
  struct Case {
    const char* what;
    Files before;
    bool final;
  };
  const Case cases[] = {
      {"parking: a's file parked, b's not yet", {{"pa", "A"}, {"a", "B"}}, false},
      {"restoring: a's file back, b's still parked", {{"a", "A"}, {"pb", "B"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_dir.path());
    fs::create_directories(m_dir.path());
    for (const auto& [name, content] : c.before)
      write_text(m_dir / name, content);
    leave_journal("0001", "undo",
                  R"({"operation":"rename","changes":[[")" + path("a") + R"(",")" + path("b") +
                      R"(",")" + path("pa") + R"(",false,""],[")" + path("b") + R"(",")" +
                      path("a") + R"(",")" + path("pb") + R"(",false,""]]})",
                  c.final ? std::vector<std::string>{".final"} : std::vector<std::string>{});

    auto recovered = recover_unfinished_runs(m_undo);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].run, JournalledRun::Undo);
    EXPECT_EQ(snapshot(m_dir.path()), (Files{{"a", "A"}, {"b", "B"}}));
    EXPECT_TRUE(journal_files().empty());
  }
}

TEST_F(Journals, AKilledUndoOfAnImageRunIsFinished) {
  // c.png was restored already; a.jpg's backup had just been linked beside
  // it (pa) when the undo was killed; new.png is still there.
  write_text(m_dir / "a.jpg", "a rotated");
  write_text(m_dir / "pa", "a before");
  write_text(m_dir / "c.png", "c before");
  write_text(m_dir / "new.png", "made by the run");
  fs::path backups = m_data / "backups" / "run";
  fs::create_directories(backups);
  write_text(backups / "0", "a before");
  write_text(backups / "1", "c before");
  // Writes one change as JSON. A file the run made new has no backup, which is written as an empty
  // string.
  auto change = [&](const std::string& in, const std::string& out, const std::string& parked,
                    bool replaced, const std::string& backup) {
    return "[\"" + path(in) + "\",\"" + path(out) + "\",\"" + path(parked) + "\"," +
           (replaced ? "true" : "false") + ",\"" +
           (backup.empty() ? "" : parvex_test::json_escaped((backups / backup).string())) + "\"]";
  };
  // The three changes stand at different points: a.jpg has its parked copy ready, c.png already
  // has its old content, and new.png replaced nothing, so it only has to go.
  leave_journal("0001", "undo",
                R"({"operation":"image_process","changes":[)" +
                    change("a.jpg", "a.jpg", "pa", true, "0") + "," +
                    change("c.jpg", "c.png", "pc", true, "1") + "," +
                    change("n.jpg", "new.png", "pn", false, "") + "]}");

  auto recovered = recover_unfinished_runs(m_undo);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_TRUE(recovered[0].failures.empty());
  // The parked copy is used up as well, so no pa remains beside a.jpg.
  EXPECT_EQ(snapshot(m_dir.path()), (Files{{"a.jpg", "a before"}, {"c.png", "c before"}}));
}

TEST_F(Journals, ALiveRunsJournalIsLeftAloneAndGoesWithTheRun) {
  write_text(m_dir / "a.tmp", "being written");
  {
    auto live = RunJournal::begin(Operation::ImageProcess,
                                  json::Object{{"temporaries", json::Array{m_dir.text("a.tmp")}}});
    ASSERT_TRUE(live);
    EXPECT_TRUE(recover_unfinished_runs(m_undo).empty());
    EXPECT_EQ(read_text(m_dir / "a.tmp"), "being written");
    ASSERT_TRUE(live->mark("final"));
    EXPECT_EQ(journal_files().size(), 3u);  // plan, lock, mark
  }
  EXPECT_TRUE(journal_files().empty());
}

TEST_F(Journals, ALockWithoutAPlanIsARunThatTouchedNothing) {
  write_text(m_data / "journal" / "0001.lock", "");
  // A plan that was cut off under a temporary name, so 0001.json itself never appeared. Recovery
  // must not read it as a plan, but clears it away together with the lock and reports no run.
  write_text(m_data / "journal" / ".0001.json.Xk2a9Q", "{\"operation\":\"ren");
  EXPECT_TRUE(recover_unfinished_runs(m_undo).empty());
  EXPECT_TRUE(journal_files().empty());
}

}  // namespace
}  // namespace parvex_lib::undo
