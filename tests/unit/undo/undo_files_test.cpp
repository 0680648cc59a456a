// Undoing runs on real files: renames and moves go back without ever
// replacing or losing a file; image outputs are removed.

#include <gtest/gtest.h>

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
json::Value entry(const TempDir& dir, const std::string& original, const std::string& moved) {
  auto place = [&](const std::string& name) { return name.empty() ? name : dir.text(name); };
  return json::Object{{"original_path", place(original)}, {"new_path", place(moved)}};
}

struct Move {
  std::string original;
  std::string moved;
};

struct MoveBackCase {
  const char* name;
  std::string operation;
  std::string key;
  Files after_run;
  std::vector<Move> moves;
  Files after_undo;
};

TEST(UndoFiles, MovesFilesBackToTheirOriginalNames) {
  const std::vector<MoveBackCase> cases = {
      {"plain rename",
       "rename",
       "renames",
       {{"b.txt", "A"}},
       {{"a.txt", "b.txt"}},
       {{"a.txt", "A"}}},
      {"swapped names",
       "rename",
       "renames",
       {{"a.txt", "B"}, {"b.txt", "A"}},
       {{"a.txt", "b.txt"}, {"b.txt", "a.txt"}},
       {{"a.txt", "A"}, {"b.txt", "B"}}},
      {"chain recorded a→b first",
       "rename",
       "renames",
       {{"b.txt", "1"}, {"c.txt", "2"}},
       {{"a.txt", "b.txt"}, {"b.txt", "c.txt"}},
       {{"a.txt", "1"}, {"b.txt", "2"}}},
      {"chain recorded b→c first",
       "rename",
       "renames",
       {{"b.txt", "1"}, {"c.txt", "2"}},
       {{"b.txt", "c.txt"}, {"a.txt", "b.txt"}},
       {{"a.txt", "1"}, {"b.txt", "2"}}},
      {"three-way rotation",
       "rename",
       "renames",
       {{"x", "Z"}, {"y", "X"}, {"z", "Y"}},
       {{"x", "y"}, {"y", "z"}, {"z", "x"}},
       {{"x", "X"}, {"y", "Y"}, {"z", "Z"}}},
      {"non-ASCII names",
       "rename",
       "renames",
       {{"相片.jpg", "1"}, {"照片.jpg", "2"}},
       {{"照片.jpg", "相片.jpg"}, {"相片.jpg", "照片.jpg"}},
       {{"照片.jpg", "1"}, {"相片.jpg", "2"}}},
      {"deleted file skipped, others restored",
       "rename",
       "renames",
       {{"p2", "P"}, {"r2", "R"}},
       {{"p", "p2"}, {"q", "q2"}, {"r", "r2"}},
       {{"p", "P"}, {"r", "R"}}},
      {"occupied original name left alone",
       "rename",
       "renames",
       {{"o.txt", "newcomer"}, {"n.txt", "moved"}, {"m2", "M"}},
       {{"o.txt", "n.txt"}, {"m", "m2"}},
       {{"o.txt", "newcomer"}, {"n.txt", "moved"}, {"m", "M"}}},
      {"missing original folder",
       "rename",
       "renames",
       {{"n.txt", "N"}},
       {{"gone/o.txt", "n.txt"}},
       {{"n.txt", "N"}}},
      {"empty paths skipped",
       "rename",
       "renames",
       {{"k", "K"}, {"w", "V"}},
       {{"", "k"}, {"k2", ""}, {"v", "w"}},
       {{"k", "K"}, {"v", "V"}}},
      {"move across folders keeps created folders",
       "file_move",
       "moves",
       {{"in/", ""}, {"out/sub/f.txt", "F"}},
       {{"in/f.txt", "out/sub/f.txt"}},
       {{"in/", ""}, {"in/f.txt", "F"}, {"out/", ""}, {"out/sub/", ""}}},
      {"moved files swapped",
       "file_move",
       "moves",
       {{"a/x", "B"}, {"b/x", "A"}},
       {{"a/x", "b/x"}, {"b/x", "a/x"}},
       {{"a/", ""}, {"a/x", "A"}, {"b/", ""}, {"b/x", "B"}}},
      {"moves are not read under renames",
       "file_move",
       "renames",
       {{"b.txt", "A"}},
       {{"a.txt", "b.txt"}},
       {{"b.txt", "A"}}},
      {"renames are not read under moves",
       "rename",
       "moves",
       {{"b.txt", "A"}},
       {{"a.txt", "b.txt"}},
       {{"b.txt", "A"}}},
      {"unknown operation does nothing",
       "checksum",
       "renames",
       {{"b.txt", "A"}},
       {{"a.txt", "b.txt"}},
       {{"b.txt", "A"}}},
  };
  for (const MoveBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    create_files(dir, c.after_run);
    json::Array entries;
    for (const Move& m : c.moves)
      entries.push_back(entry(dir, m.original, m.moved));
    UndoState state;
    std::string id = record_operation(state, c.operation, json::Object{{c.key, entries}});

    EXPECT_TRUE(undo_operation(state, id).has_value());
    EXPECT_EQ(snapshot(dir.path()), c.after_undo);
    EXPECT_TRUE(list_undo(state).empty());
  }
}

TEST(UndoFiles, SkipsEntriesThatAreNotPathPairs) {
  TempDir dir;
  create_files(dir, {{"k", "K"}, {"w", "V"}});
  json::Array entries = {
      5,
      "k",
      nullptr,
      json::Array{dir.text("w"), dir.text("v")},
      json::Object{{"original_path", 7}, {"new_path", dir.text("k")}},
      json::Object{{"new_path", dir.text("k")}},
      json::Object{{"original_path", dir.text("j")}},
      json::Object{{"original_path", dir.text("j")}, {"new_path", true}},
      entry(dir, "v", "w"),
  };
  UndoState state;
  std::string id = record_operation(state, "rename", json::Object{{"renames", entries}});

  EXPECT_TRUE(undo_operation(state, id).has_value());
  EXPECT_EQ(snapshot(dir.path()), (Files{{"k", "K"}, {"v", "V"}}));
}

TEST(UndoFiles, AFileWithNowhereToGoKeepsItsTemporaryName) {
  // The first entry cannot return (its folder is gone) and falls back to
  // where the run put it, n1. That takes the original name of the last
  // entry, whose own fallback n2 has meanwhile been taken by the second
  // entry. The last file then has no free name and must survive under its
  // temporary one.
  TempDir dir;
  create_files(dir, {{"n1", "first"}, {"n3", "second"}, {"n2", "last"}});
  json::Array entries = {entry(dir, "gone/x", "n1"), entry(dir, "n2", "n3"),
                         entry(dir, "n1", "n2")};
  UndoState state;
  std::string id = record_operation(state, "rename", json::Object{{"renames", entries}});

  EXPECT_TRUE(undo_operation(state, id).has_value());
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
  std::string id = record_operation(state, "rename",
                                    json::Object{{"renames", json::Array{entry(dir, "a", "b")}}});
  EXPECT_TRUE(undo_operation(state, id).has_value());
  EXPECT_TRUE(list_undo(state).empty());
  ASSERT_FALSE(undo_operation(state, id).has_value());
  EXPECT_TRUE(snapshot(dir.path()).empty());
}

TEST(UndoFiles, ImageUndoRemovesOutputsButKeepsInPlaceRewrites) {
  TempDir dir;
  create_files(dir, {{"src.jpg", "source"},
                     {"out/src.png", "converted"},
                     {"out/bare.png", "no original recorded"},
                     {"inplace.jpg", "rewritten"},
                     {"other.png", "untouched"}});
  json::Array entries = {
      entry(dir, "src.jpg", "out/src.png"),
      entry(dir, "inplace.jpg", "inplace.jpg"),
      json::Object{{"new_path", dir.text("out/bare.png")}},
      entry(dir, "src.jpg", "out/never-written.png"),
      entry(dir, "other.png", ""),
      json::Object{{"original_path", dir.text("other.png")}, {"new_path", 3}},
      "other.png",
  };
  UndoState state;
  std::string id = record_operation(state, "image_process", json::Object{{"processed", entries}});

  EXPECT_TRUE(undo_operation(state, id).has_value());
  EXPECT_EQ(snapshot(dir.path()), (Files{{"src.jpg", "source"},
                                         {"out/", ""},
                                         {"inplace.jpg", "rewritten"},
                                         {"other.png", "untouched"}}));
  EXPECT_TRUE(list_undo(state).empty());
}

TEST(UndoFiles, ImageUndoReadsOnlyTheProcessedArray) {
  TempDir dir;
  create_files(dir, {{"a.jpg", "A"}, {"a.png", "converted"}});
  UndoState state;
  std::string id = record_operation(
      state, "image_process", json::Object{{"renames", json::Array{entry(dir, "a.jpg", "a.png")}}});
  EXPECT_TRUE(undo_operation(state, id).has_value());
  EXPECT_EQ(snapshot(dir.path()), (Files{{"a.jpg", "A"}, {"a.png", "converted"}}));
}

}  // namespace
}  // namespace parvex_lib::undo
