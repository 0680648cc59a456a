// Attributes and file times on real files: only what is asked changes, and
// whatever cannot be done is reported in the file's result.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "fileops/fileops.hpp"
#include "support/creation_time.hpp"
#include "unit/fileops/fileops_fixture.hpp"

namespace parvex_lib::fileops {
namespace {

namespace fs = std::filesystem;
#ifndef _WIN32
using parvex_test::mode_of;
#endif
using parvex_test::modified_time;
using parvex_test::ref;
using parvex_test::TempDir;
using parvex_test::utc;
using parvex_test::write_text;
using std::chrono::system_clock;

#ifndef _WIN32
// Time zones in the TZ variable's POSIX form, which only Linux reads.
// Eight hours ahead of UTC, no summer time.
constexpr const char* kAheadZone = "XST-8";
// Central Europe with its summer-time rule (clocks go from 02:00 to 03:00
// on the last Sunday of March).
constexpr const char* kEuropeZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// In the POSIX form the sign is the offset added to local time to reach UTC, so XST-8 lies eight
// hours ahead and 10:00 local becomes 02:00 UTC. The guard must outlive the parsing calls, since
// they depend on the process's zone.
TEST(LocalDate, ReadsTheAcceptedFormsAsLocalTime) {
  parvex_test::TimeZoneGuard zone(kAheadZone);
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> expected;
  };
  // A date without a time means local midnight, so 2026-12-06 becomes 16:00 UTC on the 5th. Spaces
  // around the text are ignored, but each field needs its full width and a real value: 2024-02-29
  // exists and 2026-02-29 does not. Seconds stop at 59, and a zone letter or a fraction at the end
  // is refused. The 1960 row shows that instants before the epoch are valid results and not
  // failures.
  const std::vector<Case> cases = {
      {"2026-12-06 10:00:00", utc(2026, 12, 6, 2)},
      {"2026-12-06T10:00:00", utc(2026, 12, 6, 2)},
      {"2026-12-06 10:07", utc(2026, 12, 6, 2, 7)},
      {"2026-12-06T23:59", utc(2026, 12, 6, 15, 59)},
      {"2026-12-06", utc(2026, 12, 5, 16)},
      {" 2026-12-06 10:00:00 ", utc(2026, 12, 6, 2)},
      {"2024-02-29 00:00:59", utc(2024, 2, 28, 16, 0, 59)},
      {"1960-01-01", utc(1959, 12, 31, 16)},
      {"2026-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-12-00", std::nullopt},
      {"2026-12-6", std::nullopt},
      {"2026/12/06", std::nullopt},
      {"26-12-06", std::nullopt},
      {"2026-12-06 24:00", std::nullopt},
      {"2026-12-06 10:60", std::nullopt},
      {"2026-12-06 10:00:60", std::nullopt},
      {"2026-12-06 1:00", std::nullopt},
      {"2026-12-06 10", std::nullopt},
      {"2026-12-06 10:00:00Z", std::nullopt},
      {"2026-12-06 10:00:00.5", std::nullopt},
      {"2026-12-06x10:00", std::nullopt},
      {"2026-12-06 ", utc(2026, 12, 5, 16)},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_local_date(c.text), c.expected) << "'" << c.text << "'";
}

TEST(LocalDate, FollowsTheZoneRulesAndRefusesSkippedTimes) {
  parvex_test::TimeZoneGuard zone(kEuropeZone);
  // The same wall-clock hour gives two instants: noon is 11:00 UTC in January at one hour ahead,
  // and 10:00 UTC in July at two hours ahead.
  EXPECT_EQ(parse_local_date("2025-01-15 12:00"), utc(2025, 1, 15, 11));
  EXPECT_EQ(parse_local_date("2025-07-15 12:00"), utc(2025, 7, 15, 10));
  // Clocks jump from 02:00 to 03:00 on this day, so 02:30 never occurs and is refused instead of
  // being shifted. 03:30 already counts as summer time, which makes it 01:30 UTC.
  EXPECT_EQ(parse_local_date("2025-03-30 02:30"), std::nullopt);
  EXPECT_EQ(parse_local_date("2025-03-30 03:30"), utc(2025, 3, 30, 1, 30));
}

#endif

// One modify_attributes over `files`.
std::vector<FileOpResult> modify(const ModifyAttributes& op, const std::vector<FileRef>& files) {
  // The list starts empty, so the size checks in the tests count the results of this one call.
  std::vector<FileOpResult> results;
  run_modify_attributes(op, files, results);
  return results;
}

#ifndef _WIN32
// Permission bits, and the features Linux cannot change.
TEST(ModifyAttributesFiles, ReadOnlyChangesOnlyTheWriteBits) {
  struct Case {
    unsigned before;
    std::optional<bool> read_only;
    unsigned after;
  };
  // Setting read-only clears the write bit for owner, group and others: 0664 becomes 0444 and 0755
  // becomes 0555. Clearing it adds write for the owner alone, so 0444 becomes 0644 and never 0666.
  // A file the owner can already write, such as 0640, stays as it is, and an absent value leaves
  // the mode alone.
  const std::vector<Case> cases = {
      {0644, true, 0444},         {0664, true, 0444},         {0666, true, 0444},
      {0755, true, 0555},         {0444, true, 0444},         {0444, false, 0644},
      {0400, false, 0600},        {0555, false, 0755},        {0640, false, 0640},
      {0640, std::nullopt, 0640}, {0444, std::nullopt, 0444},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_text(dir / "f.txt", "content");
    // The mode is set explicitly because that of a newly created file depends on the process's
    // umask.
    fs::permissions(dir / "f.txt", static_cast<fs::perms>(c.before));
    // Taken after the write, which itself moves the modification time. A change of permissions
    // must leave this value as it is.
    auto before_time = modified_time(dir / "f.txt");
    auto results = modify(ModifyAttributes{std::nullopt, std::nullopt, c.read_only, std::nullopt},
                          {ref(dir, "f.txt")});
    ASSERT_EQ(results.size(), 1u);
    // Comparing the whole result also proves that the path is reported as given and that no new
    // path or checksum is filled in.
    EXPECT_EQ(results[0],
              (FileOpResult{dir.text("f.txt"), std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(mode_of(dir / "f.txt"), c.after) << std::oct << c.before;
    EXPECT_EQ(modified_time(dir / "f.txt"), before_time);
    EXPECT_EQ(parvex_test::read_text(dir / "f.txt"), "content");
    // A case can leave the file without write permission, and the next round could then fail to
    // write it. Removing it needs only write access to the folder.
    fs::remove(dir / "f.txt");
  }
}

TEST(ModifyAttributesFiles, SetsTheModificationTimeFromLocalTime) {
  parvex_test::TimeZoneGuard zone(kAheadZone);
  TempDir dir;
  write_text(dir / "a.txt", "a");
  write_text(dir / "b.txt", "b");
  fs::permissions(dir / "b.txt", static_cast<fs::perms>(0600));
  // Both changes are asked for at once, to show that neither undoes the other: the date is applied
  // and 0600 still loses its write bit, ending at 0400.
  auto results = modify(ModifyAttributes{std::nullopt, "2026-12-06 10:00:00", true, std::nullopt},
                        {ref(dir, "a.txt"), ref(dir, "b.txt")});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].error, std::nullopt);
  EXPECT_EQ(results[1].error, std::nullopt);
  EXPECT_EQ(modified_time(dir / "a.txt"), utc(2026, 12, 6, 2));
  EXPECT_EQ(modified_time(dir / "b.txt"), utc(2026, 12, 6, 2));
  EXPECT_EQ(mode_of(dir / "b.txt"), 0400u);
}

TEST(ModifyAttributesFiles, ReportsWhatCannotBeDoneInEachFilesError) {
  TempDir dir;
  struct Case {
    const char* name;
    ModifyAttributes op;
    const char* error;
  };
  // An unsupported request is an error even when it asks for hidden to be false. A created date is
  // read first, so an unreadable one reports the bad date and not the missing platform support.
  // When several things fail, the texts are joined with "; ", the unreadable date ahead of the two
  // unsupported features.
  const std::vector<Case> cases = {
      {"hidden true", {std::nullopt, std::nullopt, std::nullopt, true}, "此平台不支持隐藏属性"},
      {"hidden false", {std::nullopt, std::nullopt, std::nullopt, false}, "此平台不支持隐藏属性"},
      {"created date",
       {"2026-12-06 10:00:00", std::nullopt, std::nullopt, std::nullopt},
       "此平台不支持修改创建日期"},
      {"unreadable modified date",
       {std::nullopt, "2026-02-30", std::nullopt, std::nullopt},
       "无效的日期: 2026-02-30"},
      {"unreadable created date",
       {"6/12/2026", std::nullopt, std::nullopt, std::nullopt},
       "无效的日期: 6/12/2026"},
      {"several at once",
       {"2026-12-06", "later", std::nullopt, true},
       "无效的日期: later; 此平台不支持修改创建日期; 此平台不支持隐藏属性"},
  };
  for (const Case& c : cases) {
    write_text(dir / "a.txt", "a");
    write_text(dir / "b.txt", "b");
    fs::permissions(dir / "a.txt", static_cast<fs::perms>(0644));
    auto before_time = modified_time(dir / "a.txt");
    // Two files are passed so that the second result shows the error is repeated for each file and
    // does not end the run after the first.
    auto results = modify(c.op, {ref(dir, "a.txt"), ref(dir, "b.txt")});
    ASSERT_EQ(results.size(), 2u) << c.name;
    EXPECT_EQ(results[0], (FileOpResult{dir.text("a.txt"), std::nullopt, c.error, std::nullopt}))
        << c.name;
    EXPECT_EQ(results[1].error, c.error) << c.name;
    // None of these requests can be carried out, so the time and mode set up above must survive.
    EXPECT_EQ(modified_time(dir / "a.txt"), before_time) << c.name;
    EXPECT_EQ(mode_of(dir / "a.txt"), 0644u) << c.name;
  }
}

TEST(ModifyAttributesFiles, AnUnreadableDateStillLetsTheOtherChangesHappen) {
  TempDir dir;
  write_text(dir / "a.txt", "a");
  fs::permissions(dir / "a.txt", static_cast<fs::perms>(0644));
  // The two requests are independent: the bad date is reported, yet read-only is applied and 0644
  // becomes 0444. A result with an error can thus belong to a file that was changed.
  auto results =
      modify(ModifyAttributes{std::nullopt, "soon", true, std::nullopt}, {ref(dir, "a.txt")});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, "无效的日期: soon");
  EXPECT_EQ(mode_of(dir / "a.txt"), 0444u);
}

TEST(ModifyAttributesFiles, NothingAskedChangesNothing) {
  TempDir dir;
  write_text(dir / "a.txt", "a");
  // An unusual mode, so that any rewriting of the permission bits to a common value would show.
  fs::permissions(dir / "a.txt", static_cast<fs::perms>(0604));
  parvex_test::set_modified_time(dir / "a.txt", utc(2020, 5, 5, 5, 5, 5));
  // Empty date texts are empty form fields, not dates.
  for (const ModifyAttributes& op :
       {ModifyAttributes{}, ModifyAttributes{"", " ", std::nullopt, std::nullopt}}) {
    // The missing file gets no error, because with nothing to change its absence is not reported.
    // A blank text counts as nothing asked here, although parse_local_date refuses an empty
    // string.
    auto results = modify(op, {ref(dir, "a.txt"), ref(dir, "missing.txt")});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, std::nullopt);
    EXPECT_EQ(results[1].error, std::nullopt);
    EXPECT_EQ(mode_of(dir / "a.txt"), 0604u);
    EXPECT_EQ(modified_time(dir / "a.txt"), utc(2020, 5, 5, 5, 5, 5));
  }
}

TEST(ModifyAttributesFiles, AMissingFileReportsTheSystemText) {
  TempDir dir;
  // Two changes are asked for, the time and the write bit. Each one fails by itself, which is why
  // the expected text holds the same message twice.
  auto results = modify(ModifyAttributes{std::nullopt, "2026-12-06", false, std::nullopt},
                        {ref(dir, "missing.txt")});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error,
            "No such file or directory (os error 2); No such file or directory (os error 2)");
}

#else

DWORD attributes_of(const fs::path& path) {
  return GetFileAttributesW(path.c_str());
}

TEST(ModifyAttributesFiles, WindowsSetsHiddenReadOnlyAndBothDates) {
  TempDir dir;
  write_text(dir / "a.txt", "a");
  // A name outside ASCII checks that the UTF-8 path in the file reference reaches the
  // wide-character system calls intact.
  write_text(dir / "照片.txt", "b");
  const std::vector<FileRef> files = {ref(dir, "a.txt"), ref(dir, "照片.txt")};
  auto results =
      modify(ModifyAttributes{"2020-01-02 03:04:05", "2021-05-06T07:08", true, true}, files);
  ASSERT_EQ(results.size(), 2u);
  // The expected instants come from the same parser the operation's local dates follow, so this
  // test needs no fixed time zone.
  const auto created = parse_local_date("2020-01-02 03:04:05");
  const auto modified = parse_local_date("2021-05-06T07:08");
  ASSERT_TRUE(created && modified);
  // The creation time is compared only where the helper says this folder keeps it; the other
  // checks run regardless.
  const bool kept = parvex_test::keeps_creation_time(dir.path());
  for (const char* name : {"a.txt", "照片.txt"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir / name;
    EXPECT_TRUE(attributes_of(path) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(attributes_of(path) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(modified_time(path), *modified);
    // Access to the attributes alone is enough for GetFileTime, so the read-only flag just set
    // does not get in the way.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    FILETIME creation{};
    GetFileTime(file, &creation, nullptr, nullptr);
    CloseHandle(file);
    FILETIME expected{};
    // FILETIME counts units of 100 nanoseconds from 1601, while the time point counts from 1970.
    // The duration is therefore converted to ten-millionths of a second and then shifted to the
    // earlier start.
    auto ticks = std::chrono::duration_cast<
                     std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000> > >(
                     created->time_since_epoch())
                     .count() +
                 116444736000000000LL;
    // FILETIME keeps the 64-bit count as two 32-bit halves, so the low and high parts are split
    // off here.
    expected.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    expected.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (kept) {
      EXPECT_EQ(creation.dwLowDateTime, expected.dwLowDateTime);
      EXPECT_EQ(creation.dwHighDateTime, expected.dwHighDateTime);
    }
  }
  for (const FileOpResult& r : results)
    EXPECT_EQ(r.error, std::nullopt) << r.path;

  // false clears each attribute again; the content is untouched throughout.
  results = modify(ModifyAttributes{std::nullopt, std::nullopt, false, false}, files);
  for (const FileOpResult& r : results)
    EXPECT_EQ(r.error, std::nullopt) << r.path;
  // The mask covers both flags, so the check fails if either one is still set.
  EXPECT_FALSE(attributes_of(dir / "a.txt") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(parvex_test::read_text(dir / "照片.txt"), "b");
}

#endif

}  // namespace
}  // namespace parvex_lib::fileops
