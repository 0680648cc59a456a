// The history itself: capacity, order, summaries, ids, undoing and clearing
// records. Reversing files on disk is covered in undo_files_test.cpp.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "undo/undo.hpp"

namespace parvex_lib::undo {
namespace {

// Builds `count` distinct moves: changes(2) gives o0 to n0 and o1 to n1. Tests that use it record,
// list or ask for details but never undo such a record, so no files with these names need to
// exist.
std::vector<Change> changes(std::size_t count) {
  std::vector<Change> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({.original_path = "o" + std::to_string(i), .new_path = "n" + std::to_string(i)});
  return out;
}

// Keeps the order list_undo returns, so comparing the result with a literal list checks order as
// well as membership.
std::vector<std::string> listed_ids(UndoState& state) {
  std::vector<std::string> ids;
  for (const UndoSummary& s : list_undo(state))
    ids.push_back(s.id);
  return ids;
}

// The ASSERT guards the error() call below it. A failed ASSERT returns from this helper alone, and
// the calling test carries on after it.
void expect_not_found(const AppResult<void>& result) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "未找到该操作记录");
}

// Checks the shape "2024-03-09 07:05:01" and not the calendar: "9999-99-99 99:99:99" would pass
// too.
bool is_timestamp(const std::string& t) {
  if (t.size() != 19)
    return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    // The cast matters because isdigit is undefined for a negative char, which a stray non-ASCII
    // byte could be.
    if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != expected) {
      return false;
    }
  }
  return true;
}

TEST(UndoHistory, KeepsOnlyTheFiftyNewestRecords) {
  UndoState state;
  std::vector<std::string> ids;
  // One record more than the history holds, so exactly the first must be dropped.
  for (int i = 0; i < 51; ++i)
    ids.push_back(record_operation(state, Operation::Rename, {}));

  std::vector<std::string> listed = listed_ids(state);
  ASSERT_EQ(listed.size(), kMaxRecords);
  // Walking backwards and stopping one short of rend() leaves out ids[0]: the result is ids[50]
  // down to ids[1], 50 ids.
  std::vector<std::string> expected(ids.rbegin(), ids.rend() - 1);
  EXPECT_EQ(listed, expected);

  // A dropped record can no longer be undone, and the failed attempt must leave the other 50 in
  // place and in order.
  expect_not_found(undo_operation(state, ids[0]));
  EXPECT_EQ(listed_ids(state), expected);
}

TEST(UndoHistory, ListsNewestFirstWithOperationAndTimestamp) {
  UndoState state;
  // Taken before the first record, as `after` is taken behind the last, so the stamps stay
  // bracketed even when the second changes during the test.
  std::string before = utc_timestamp();
  std::string first = record_operation(state, Operation::Rename, {});
  std::string second = record_operation(state, Operation::ImageProcess, {});
  std::string third = record_operation(state, Operation::FileMove, {});
  std::string after = utc_timestamp();

  std::vector<UndoSummary> list = list_undo(state);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, third);
  EXPECT_EQ(list[0].operation, "file_move");
  EXPECT_EQ(list[1].id, second);
  EXPECT_EQ(list[1].operation, "image_process");
  EXPECT_EQ(list[2].id, first);
  EXPECT_EQ(list[2].operation, "rename");
  for (const UndoSummary& s : list) {
    EXPECT_TRUE(is_timestamp(s.timestamp)) << s.timestamp;
    // Same format, so text order is time order: the stamp is the UTC "now".
    EXPECT_LE(before, s.timestamp);
    EXPECT_LE(s.timestamp, after);
  }
}

struct SummaryCase {
  Operation operation;
  std::size_t file_count;
  std::string name;
  std::string description;
};

TEST(UndoHistory, SummaryCountsEntriesAndDescribesTheOperation) {
  // The last case pins down that an operation with no changes is still recorded and listed, with a
  // count of 0.
  const std::vector<SummaryCase> cases = {
      {Operation::Rename, 3, "rename", "重命名 3 个文件"},
      {Operation::ImageProcess, 1, "image_process", "图片处理 1 个文件"},
      {Operation::FileMove, 12, "file_move", "文件移动 12 个文件"},
      {Operation::FileMove, 0, "file_move", "文件移动 0 个文件"},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.description);
    // A fresh state per case keeps the list at one entry, so list[0] is the record just made.
    UndoState state;
    std::string id = record_operation(state, c.operation, changes(c.file_count));
    std::vector<UndoSummary> list = list_undo(state);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].operation, c.name);
    EXPECT_EQ(list[0].file_count, c.file_count);
    EXPECT_EQ(list[0].description, c.description);
  }
}

TEST(UndoHistory, WritesSummaryMembersInOrder) {
  UndoSummary s{"0f8c0b7a-1c2d-4e5f-8a9b-0c1d2e3f4a5b",
                "2024-03-09 07:05:01",
                "rename",
                3,
                "重命名 3 个文件",
                "watcher",
                "/d/in"};
  json::Writer w(json::Layout::Compact);
  write_summary(w, s);
  EXPECT_EQ(w.text(),
            R"({"id":"0f8c0b7a-1c2d-4e5f-8a9b-0c1d2e3f4a5b","timestamp":"2024-03-09 07:05:01",)"
            R"("operation":"rename","file_count":3,"description":"重命名 3 个文件",)"
            R"("source":"watcher","folder":"/d/in"})");
}

TEST(UndoHistory, EachRecordSaysWhereItsRunCameFrom) {
  UndoState state;
  // Without extras a record reports the source "page"; it ends up as list[2], since the newest
  // comes first.
  record_operation(state, Operation::Rename, changes(1));
  record_operation(state, Operation::Rename, changes(1), nullptr,
                   RecordExtras{.source = {SourceKind::Watcher, "/d/in"}});
  record_operation(state, Operation::ImageProcess, changes(1), nullptr,
                   RecordExtras{.source = {SourceKind::Apply, ""}});
  std::vector<UndoSummary> list = list_undo(state);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].source, "apply");
  // The empty folder string given to the record comes back as no folder at all, not as an empty
  // one.
  EXPECT_EQ(list[0].folder, std::nullopt);
  EXPECT_EQ(list[1].source, "watcher");
  EXPECT_EQ(list[1].folder, "/d/in");
  EXPECT_EQ(list[2].source, "page");
}

TEST(UndoHistory, DetailsListWhatAnUndoWillDoWithoutDoingIt) {
  UndoState state;
  // One entry for each outcome: a.png became a new file, so undoing removes a.jpg; b.jpg was
  // changed in place with a backup, so its bytes are restored; c.jpg has the same path twice and
  // no backup, so it yields no step.
  std::vector<Change> image = {{.original_path = "/d/a.png", .new_path = "/d/a.jpg"},
                               {"/d/b.jpg", "/d/b.jpg", true, "/backups/0"},
                               {.original_path = "/d/c.jpg", .new_path = "/d/c.jpg"}};
  std::string id = record_operation(state, Operation::ImageProcess, image);
  auto details = undo_details(state, id);
  ASSERT_TRUE(details);
  json::Writer w;
  write_details(w, *details);
  // Compares the tail alone, because the text also carries an id and a timestamp that differ on
  // every run.
  EXPECT_TRUE(
      w.text().ends_with(R"("steps":[{"action":"remove","path":"/d/a.jpg","to":null},)"
                         R"({"action":"restore_bytes","path":"/d/b.jpg","to":null}],"more":0})"))
      << w.text();
  // A file a rename left under its name has nothing to undo.
  std::vector<Change> kept = {{.original_path = "/d/a", .new_path = "/d/a"},
                              {.original_path = "/d/b", .new_path = "/d/c"}};
  auto kept_details = undo_details(state, record_operation(state, Operation::Rename, kept));
  ASSERT_TRUE(kept_details);
  EXPECT_EQ(kept_details->steps,
            (std::vector<UndoStep>{{StepAction::MoveBack, "/d/c", std::string("/d/b")}}));
  // The summary counts recorded changes, not undo steps: two entries here, though just one needs
  // moving back.
  EXPECT_EQ(kept_details->summary.file_count, 2u);
  // A long record lists the first steps and counts the rest.
  std::string long_id = record_operation(state, Operation::Rename, changes(7));
  // With a limit of 5, the 7 changes give 5 steps and leave 2 in `more`.
  auto cut = undo_details(state, long_id, 5);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->steps.size(), 5u);
  EXPECT_EQ(cut->more, 2u);
  EXPECT_EQ(cut->steps[0].action, StepAction::MoveBack);
  // The three records made above are all still listed, so asking for details used none of them up.
  EXPECT_EQ(list_undo(state).size(), 3u);
  auto unknown = undo_details(state, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "未找到该操作记录");
}

TEST(UndoHistory, UndoRemovesTheRecordSoASecondUndoFails) {
  UndoState state;
  std::string first = record_operation(state, Operation::Rename, {});
  std::string middle = record_operation(state, Operation::ImageProcess, {});
  std::string last = record_operation(state, Operation::FileMove, {});

  // Undoing the middle record shows that any position can be undone, not just the newest. Its
  // change list is empty, so the undo succeeds without touching a file.
  EXPECT_TRUE(undo_operation(state, middle).has_value());
  EXPECT_EQ(listed_ids(state), (std::vector<std::string>{last, first}));
  expect_not_found(undo_operation(state, middle));
  EXPECT_EQ(listed_ids(state), (std::vector<std::string>{last, first}));
}

TEST(UndoHistory, UndoMatchesTheIdExactly) {
  UndoState state;
  std::string id = record_operation(state, Operation::Rename, {});
  std::string upper = id;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Near misses of the real id: empty, its first 8 characters, upper case, and a space after or
  // before it. None may match by prefix, by ignoring case or by trimming.
  for (const std::string& wrong : {std::string(), id.substr(0, 8), upper, id + " ", " " + id}) {
    SCOPED_TRACE(wrong);
    expect_not_found(undo_operation(state, wrong));
  }
  EXPECT_EQ(listed_ids(state), std::vector<std::string>{id});
  // The exact id still works after the failed attempts, which shows they did not consume the
  // record.
  EXPECT_TRUE(undo_operation(state, id).has_value());
  EXPECT_TRUE(list_undo(state).empty());
}

TEST(UndoHistory, ClearDiscardsEveryRecord) {
  UndoState state;
  // Clearing an empty history must be harmless.
  clear_undo(state);
  EXPECT_TRUE(list_undo(state).empty());

  std::string a = record_operation(state, Operation::Rename, {});
  std::string b = record_operation(state, Operation::FileMove, {});
  clear_undo(state);
  EXPECT_TRUE(list_undo(state).empty());
  // Ids handed out before the clear must stop working, not merely vanish from the list.
  expect_not_found(undo_operation(state, a));
  expect_not_found(undo_operation(state, b));

  // The history keeps working after a clear.
  std::string c = record_operation(state, Operation::Rename, {});
  EXPECT_EQ(listed_ids(state), std::vector<std::string>{c});
}

void expect_uuid_v4(const std::string& id) {
  ASSERT_EQ(id.size(), 36u) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      // isxdigit also accepts A to F, so the second test is what demands lower case.
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) &&
                  !std::isupper(static_cast<unsigned char>(id[i])))
          << id;
    }
  }
  // In a UUID's text form, index 14 holds the version digit.
  EXPECT_EQ(id[14], '4') << id;
  // Index 19 carries the variant: its top two bits are 10, which leaves 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(UndoHistory, IdsAreDistinctVersionFourUuids) {
  UndoState state;
  // Records made within one second share a timestamp; their ids must still
  // differ. Retry a few times in case a pair straddles a second boundary.
  bool same_second_seen = false;
  for (int attempt = 0; attempt < 5 && !same_second_seen; ++attempt) {
    std::string a = record_operation(state, Operation::Rename, {});
    std::string b = record_operation(state, Operation::Rename, {});
    expect_uuid_v4(a);
    expect_uuid_v4(b);
    EXPECT_NE(a, b);
    std::vector<UndoSummary> list = list_undo(state);
    // Newest first, so entries 0 and 1 are b and a of this attempt, whatever earlier attempts left
    // behind. At most ten records pile up, well below the capacity.
    same_second_seen = list[0].timestamp == list[1].timestamp;
  }
  // Fails if none of the five pairs shared a second, since distinct ids under equal timestamps
  // would then not have been tested.
  EXPECT_TRUE(same_second_seen);
}

}  // namespace
}  // namespace parvex_lib::undo
