// Attributes and times of real files through the platform layer: the
// read-only attribute, the modification time, and the properties that only
// some systems can change (which must do what can_change() announces).

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace platform = parvex_lib::platform;
namespace fs = std::filesystem;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;
using std::chrono::system_clock;

namespace {

// Mask for all three write bits. ANDed with a file's permissions it gives none only when nobody
// may write, and its complement drops just those bits, so 0774 & ~0222 is 0554.
constexpr fs::perms kAnyWrite =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

// fs::status follows symbolic links, so for a link these are the permissions of its target. A
// missing file gives perms::unknown instead of an exception, which is why the tests first make
// sure that the file is there.
fs::perms perms_of(const fs::path& path) {
  return fs::status(path).permissions();
}

// Whether a read-only file really refuses this process: root writes anyway.
bool writes_are_checked() {
#ifdef _WIN32
  // Wine keeps the attribute as permission bits, which do not stop root.
  return false;
#else
  // The effective user decides whether a write is allowed, not the user who started the process.
  return ::geteuid() != 0;
#endif
}

bool can_open_for_writing(const fs::path& path) {
  // Append mode opens without truncating, so probing a file leaves its content for the later
  // comparison. It would also create a missing file, so the answer only means something for one
  // that exists.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  return out.is_open();
}

// Turns UTC calendar parts into an instant: sys_days counts whole days from 1970, and the time of
// day is added on top. Earlier dates come out negative: 1969-12-31 23:59:58.500 is day -1, or
// -86,400 s, plus 86,398.5 s, which is -1.5 s.
system_clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute,
                             int second, int millis) {
  using namespace std::chrono;
  return sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month),
                                 std::chrono::day(day))) +
         hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis);
}

// Reads the time back without the platform layer, so that its setter is not checked against its
// own reader.
system_clock::time_point modified_time(const fs::path& path) {
#ifdef _WIN32
  // The C++ library here reads whole seconds only; the system keeps 100 ns.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILETIME written{};
  GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  auto ticks = (static_cast<std::int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // FILETIME counts from 1601 in steps of 100 ns. The subtracted constant is the distance to 1970
  // in those steps, 11,644,473,600 s times ten million.
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(Ticks(ticks - 116444736000000000LL)));
#else
  // file_clock may have an epoch of its own, so the value has to be converted before it can be
  // compared with a system_clock time.
  return std::chrono::file_clock::to_sys(fs::last_write_time(path));
#endif
}

// ---- set_read_only ------------------------------------------------------------

TEST(PlatformSetReadOnly, SetTakesWritingAwayAndClearGivesItBack) {
  TempDir dir;
  write_text(dir / "file.txt", "content");

  ASSERT_TRUE(platform::set_read_only(dir / "file.txt", platform::AttributeChange::Set));
  EXPECT_EQ(perms_of(dir / "file.txt") & kAnyWrite, fs::perms::none);
  // The permission bits are checked for every user, but the refused open only where the system
  // enforces them. For root the open would succeed although the attribute is set.
  if (writes_are_checked()) {
    EXPECT_FALSE(can_open_for_writing(dir / "file.txt"));
  }
#ifdef _WIN32
  EXPECT_TRUE(GetFileAttributesW((dir / "file.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
#endif
  // Setting it again changes nothing and is no error.
  ASSERT_TRUE(platform::set_read_only(dir / "file.txt", platform::AttributeChange::Set));
  EXPECT_EQ(perms_of(dir / "file.txt") & kAnyWrite, fs::perms::none);

  ASSERT_TRUE(platform::set_read_only(dir / "file.txt", platform::AttributeChange::Clear));
  // Only the owner's bit is asked for, since clearing need not give writing back to the group or
  // to others.
  EXPECT_NE(perms_of(dir / "file.txt") & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(can_open_for_writing(dir / "file.txt"));
  ASSERT_TRUE(platform::set_read_only(dir / "file.txt", platform::AttributeChange::Clear));
  EXPECT_NE(perms_of(dir / "file.txt") & fs::perms::owner_write, fs::perms::none);

  // The probes above opened the file but wrote nothing, so any difference here would come from
  // changing the attribute.
  EXPECT_EQ(read_text(dir / "file.txt"), "content");
  EXPECT_FALSE(platform::set_read_only(dir / "missing.txt", platform::AttributeChange::Set));
}

#ifdef __linux__
// Linux keeps the attribute in the permission bits: only write bits change.
TEST(PlatformSetReadOnly, LinuxChangesOnlyTheWriteBits) {
  TempDir dir;
  write_text(dir / "tool.sh", "#!/bin/sh\n");
  // The group starts with write permission on purpose: it shows whether clearing restores the old
  // mode or gives writing to the owner alone.
  const fs::perms start = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_write |
                          fs::perms::group_exec | fs::perms::others_read;  // 0774
  fs::permissions(dir / "tool.sh", start);

  ASSERT_TRUE(platform::set_read_only(dir / "tool.sh", platform::AttributeChange::Set));
  EXPECT_EQ(perms_of(dir / "tool.sh"), start & ~kAnyWrite);  // 0554

  // Clearing gives the owner, and only the owner, write permission back.
  ASSERT_TRUE(platform::set_read_only(dir / "tool.sh", platform::AttributeChange::Clear));
  // 0554 with 0200 added is 0754, not the 0774 from the start: the group's write bit is not
  // remembered. The execute bits come through both changes.
  EXPECT_EQ(perms_of(dir / "tool.sh"), (start & ~kAnyWrite) | fs::perms::owner_write);  // 0754
}
#endif

// ---- set_modification_time ------------------------------------------------------

TEST(PlatformSetModificationTime, SetsTheTimeExactlyAndFollowsLinks) {
  // The last instant is the hard one where a time is split into seconds and nanoseconds. -1.5 s
  // has to become -2 s plus 500,000,000 ns, as rounding towards zero would leave a negative
  // fraction.
  const std::vector<system_clock::time_point> instants = {
      utc(2021, 3, 4, 5, 6, 7, 250), utc(2000, 1, 1, 0, 0, 0, 0),
      utc(1969, 12, 31, 23, 59, 58, 500),  // before 1970, with a fraction
  };
  for (const auto& when : instants) {
    SCOPED_TRACE(when.time_since_epoch().count());
    TempDir dir;
    write_text(dir / "file.txt", "content");
    auto set = platform::set_modification_time(dir / "file.txt", when);
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(set.has_value()) << set.error().display();
    EXPECT_EQ(modified_time(dir / "file.txt"), when);
    EXPECT_EQ(read_text(dir / "file.txt"), "content");
  }

  TempDir dir;
  EXPECT_FALSE(platform::set_modification_time(dir / "missing.txt", instants[0]));

  write_text(dir / "target.txt", "target");
  // With an error_code a refused link is reported rather than thrown, and the test can skip its
  // last part. The checks above have already run by then.
  std::error_code ec;
  fs::create_symlink(dir / "target.txt", dir / "link.txt", ec);
  if (ec)
    GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(platform::set_modification_time(dir / "link.txt", instants[0]));
  // The target was written a moment ago and would otherwise carry the current time. Finding 2021
  // on it shows that the change went through the link.
  EXPECT_EQ(modified_time(dir / "target.txt"), instants[0]);
}

#ifndef _WIN32
// The system call sets the access and modification times together, so a setter that does not leave
// the first one out would overwrite it.
TEST(PlatformSetModificationTime, KeepsTheAccessTime) {
  TempDir dir;
  write_text(dir / "file.txt", "content");
  // The fraction of 0.123 s makes a access time that was rounded to whole seconds show up as well.
  const timespec access{1'600'000'000, 123'000'000};
  // The first entry is the access time and the second the modification time, which UTIME_OMIT
  // leaves alone.
  const timespec times[2] = {access, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file.txt").c_str(), times, 0), 0);

  ASSERT_TRUE(platform::set_modification_time(dir / "file.txt", utc(2021, 3, 4, 5, 6, 7, 0)));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "file.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, access.tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, access.tv_nsec);
}
#endif

// ---- Properties that not every system can change ----------------------------------

// Whatever can_change() announces is what the setter does: where the feature
// is supported the change succeeds; elsewhere it fails with ENOTSUP and the
// file is left as it was.
TEST(PlatformOptionalFeatures, TheSettersDoWhatCanChangeAnnounces) {
  // One row for each call to try. The feature selects which outcome is expected, and the wrapper
  // gives setters with different arguments the same signature.
  struct Case {
    const char* name;
    platform::FileFeature feature;
    std::function<platform::IoResult<void>(const fs::path&)> change;
  };
  const auto when = utc(2020, 6, 7, 8, 9, 10, 0);
  const std::vector<Case> cases = {
      {"hidden set", platform::FileFeature::HiddenAttribute,
       [](const fs::path& p) { return platform::set_hidden(p, platform::AttributeChange::Set); }},
      {"hidden clear", platform::FileFeature::HiddenAttribute,
       [](const fs::path& p) { return platform::set_hidden(p, platform::AttributeChange::Clear); }},
      {"creation time", platform::FileFeature::CreationTime,
       [&](const fs::path& p) { return platform::set_creation_time(p, when); }},
  };
  // Differs from both `when` and the current time, so a setter that touches the modification time
  // by mistake is noticed, whichever of the two it writes.
  const auto modified = utc(2019, 1, 2, 3, 4, 5, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "file.txt", "content");
    fs::last_write_time(dir / "file.txt", std::chrono::file_clock::from_sys(modified));
    // Read from the file rather than assumed, because the permissions of a new file depend on the
    // process's umask.
    const fs::perms perms = perms_of(dir / "file.txt");

    auto changed = c.change(dir / "file.txt");
    if (platform::can_change(c.feature)) {
      EXPECT_TRUE(changed.has_value()) << changed.error().display();
      // Support for the feature does not make a missing file acceptable: the setter still has to
      // report it.
      EXPECT_FALSE(c.change(dir / "missing.txt").has_value());
    } else {
      ASSERT_FALSE(changed.has_value());
      // ENOTSUP goes through the layer's own conversion, so both sides are codes of the same kind
      // on every system.
      EXPECT_EQ(changed.error().code, platform::io_error_from_errno(ENOTSUP).code);
    }
    // Neither way touches the content, the name or the other attributes.
    EXPECT_EQ(read_text(dir / "file.txt"), "content");
    EXPECT_EQ(perms_of(dir / "file.txt"), perms);
    EXPECT_EQ(modified_time(dir / "file.txt"), modified);
  }
}

#ifdef __linux__
// The table test accepts either answer as long as the setters agree with it. This one fixes the
// answer for Linux.
TEST(PlatformOptionalFeatures, LinuxCanChangeNeither) {
  EXPECT_FALSE(platform::can_change(platform::FileFeature::HiddenAttribute));
  EXPECT_FALSE(platform::can_change(platform::FileFeature::CreationTime));
}
#endif

}  // namespace

TEST(PlatformReadAttributes, SeesWhatTheSettersChanged) {
  TempDir dir;
  const fs::path file = dir / "a.txt";
  write_text(file, "a");
  // This is 1,600,000,000.25 s after 1970. The quarter second shows whether the reader keeps
  // fractions.
  const auto when = system_clock::time_point(std::chrono::seconds(1'600'000'000)) +
                    std::chrono::microseconds(250'000);
  ASSERT_TRUE(platform::set_modification_time(file, when));
  // Made read-only after the time was set, so the time read below must also have survived the
  // change of attribute.
  ASSERT_TRUE(platform::set_read_only(file, platform::AttributeChange::Set));
  auto now = platform::read_attributes(file);
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->read_only);
  EXPECT_EQ(now->modified, when);
  // Hidden and the creation time are reported exactly where they can change.
  EXPECT_EQ(now->hidden.has_value(), platform::can_change(platform::FileFeature::HiddenAttribute));
  EXPECT_EQ(now->created.has_value(), platform::can_change(platform::FileFeature::CreationTime));
  // Passes for an empty optional as well as for false. Only a file reported as hidden fails.
  EXPECT_NE(now->hidden, std::optional<bool>(true));
  ASSERT_TRUE(platform::set_read_only(file, platform::AttributeChange::Clear));
  EXPECT_FALSE(platform::read_attributes(file)->read_only);
  EXPECT_FALSE(platform::read_attributes(dir / "gone.txt"));
}

TEST(PlatformRemoveEmptyFolder, RemovesOnlyAnEmptyFolder) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full");
  write_text(dir / "full" / "f.txt", "f");
  write_text(dir / "file.txt", "x");
  EXPECT_TRUE(platform::remove_empty_folder(dir / "empty"));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  // A folder with content is refused as a whole: nothing inside it is deleted first.
  EXPECT_FALSE(platform::remove_empty_folder(dir / "full"));
  EXPECT_EQ(read_text(dir / "full" / "f.txt"), "f");
  EXPECT_FALSE(platform::remove_empty_folder(dir / "file.txt"));
  EXPECT_EQ(read_text(dir / "file.txt"), "x");
  // A folder that is already gone counts as a failure, not as work already done.
  EXPECT_FALSE(platform::remove_empty_folder(dir / "gone"));
}
