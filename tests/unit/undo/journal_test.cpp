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

Files snapshot(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = read_text(entry.path());
  return files;
}

// A journal folder for one test, forgotten again at its end.
class Journals : public ::testing::Test {
 protected:
  void SetUp() override { set_journal_folder(m_data / "journal"); }
  void TearDown() override { set_journal_folder({}); }

  // What a killed run leaves: its plan and its lock file, the lock no
  // longer held.
  void leave_journal(const std::string& id, const std::string& operation, const std::string& plan,
                     const std::vector<std::string>& extra = {}) {
    write_text(m_data / "journal" / (id + ".lock"), "");
    write_text(m_data / "journal" / (id + ".json"),
               R"({"operation":")" + operation + R"(","plan":)" + plan + "}");
    for (const std::string& name : extra)
      write_text(m_data / "journal" / (id + name), "");
  }
  std::string path(const std::string& name) const {
    return parvex_test::json_escaped(m_dir.text(name));
  }
  Files journal_files() const { return snapshot(m_data / "journal"); }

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
    EXPECT_EQ(recovered[0].operation, "rename");
    EXPECT_TRUE(recovered[0].failures.empty());
    EXPECT_EQ(snapshot(m_dir.path()), (Files{{"a", "A"}, {"b", "B"}}));
    EXPECT_TRUE(journal_files().empty());
  }
}

TEST_F(Journals, AKilledImageRunLosesOnlyTheTemporaryFilesItsPlanNames) {
  write_text(m_dir / ".parvex-1-0-a.jpg", "half written");
  write_text(m_dir / ".parvex-2-0-a.jpg", "another run's, still writing");
  write_text(m_dir / "a.jpg", "the original");
  leave_journal("0001", "image_process",
                R"({"temporaries":[")" + path(".parvex-1-0-a.jpg") + R"(",")" +
                    path(".parvex-1-1-b.jpg") + R"("]})");

  auto recovered = recover_unfinished_runs(m_undo);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].files, 1u);
  EXPECT_EQ(snapshot(m_dir.path()), (Files{{".parvex-2-0-a.jpg", "another run's, still writing"},
                                           {"a.jpg", "the original"}}));
}

TEST_F(Journals, TheMovesAKilledFileRunMadeBecomeOneUndoRecord) {
  fs::create_directories(m_dir / "sorted");
  write_text(m_dir / "sorted" / "x.txt", "someone else's");  // the first name x tried
  write_text(m_dir / "sorted" / "x (1).txt", "x");           // where x went
  write_text(m_dir / "y.txt", "y");                          // noted, not yet moved
  leave_journal("0001", "file_move", "{}");
  std::string notes = "[\"" + path("x.txt") + "\",\"" + path("sorted/x.txt") + "\"]\n" + "[\"" +
                      path("x.txt") + "\",\"" + path("sorted/x (1).txt") + "\"]\n" + "[\"" +
                      path("y.txt") + "\",\"" + path("sorted/y.txt") + "\"]\n" + "[\"" +
                      path("z.txt");  // cut short
  write_text(m_data / "journal" / "0001.notes", notes);

  auto recovered = recover_unfinished_runs(m_undo);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].files, 1u);
  auto records = list_undo(m_undo);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].operation, "file_move");
  EXPECT_EQ(records[0].id, recovered[0].record_id);
  // Undoing it puts x back, and nothing else moves.
  ASSERT_TRUE(undo_operation(m_undo, records[0].id));
  EXPECT_EQ(read_text(m_dir / "x.txt"), "x");
  EXPECT_EQ(read_text(m_dir / "sorted" / "x.txt"), "someone else's");
  EXPECT_EQ(read_text(m_dir / "y.txt"), "y");
}

TEST_F(Journals, ALiveRunsJournalIsLeftAloneAndGoesWithTheRun) {
  write_text(m_dir / "a.tmp", "being written");
  {
    auto live = RunJournal::begin("image_process",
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
  write_text(m_data / "journal" / ".0001.json.Xk2a9Q", "{\"operation\":\"ren");
  EXPECT_TRUE(recover_unfinished_runs(m_undo).empty());
  EXPECT_TRUE(journal_files().empty());
}

}  // namespace
}  // namespace parvex_lib::undo
