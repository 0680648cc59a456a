// What only the Windows side of the platform does: the hidden attribute and
// the creation time really change, the Run value is written and read back,
// names cross the seam as UTF-16, paths
// longer than the classic limit work, and an update takes the place of a
// running program.

#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/creation_time.hpp"
#include "support/temp_dir.hpp"

namespace platform = parvex_lib::platform;
namespace fs = std::filesystem;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

// Gives the raw attribute bits for tests on single flags. The file must exist: on failure Windows
// returns a value with all bits set, so each flag would look set.
DWORD attributes_of(const fs::path& path) {
  return GetFileAttributesW(path.c_str());
}

// Builds a UTC time with no time zone applied: utc(2001, 2, 3, 4, 5, 6) is 04:05:06 on 3 February
// 2001. Whole seconds fit the file system's finer ticks exactly, so the tests can compare with ==.
std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

std::chrono::system_clock::time_point from_file_time(const FILETIME& t) {
  // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
  auto ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // FILETIME counts 100 ns ticks from 1601 and system_clock counts from 1970, so the subtraction
  // moves the origin. It is done on signed values, so a time before 1970 comes out negative
  // instead of wrapping.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          Ticks(static_cast<std::int64_t>(ticks) - 116444736000000000LL)));
}

struct Times {
  std::chrono::system_clock::time_point created;
  std::chrono::system_clock::time_point written;
};

Times times_of(const fs::path& path) {
  // Reading times needs only attribute access, which a read-only file allows too. The backup flag
  // lets the same call open a folder.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILETIME created{}, accessed{}, written{};
  GetFileTime(file, &created, &accessed, &written);
  CloseHandle(file);
  return {from_file_time(created), from_file_time(written)};
}

// Reads the registry directly instead of asking the platform layer, so the test sees what was
// really stored. A missing value, another type or text too long for the buffer all give nullopt.
std::optional<std::wstring> run_value() {
  wchar_t data[1024];
  // The size is in bytes, not characters: 1024 two-byte units make 2048.
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                   L"Parvex", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

TEST(WindowsAttributes, HiddenIsSetAndClearedAndTheOtherBitsStay) {
  TempDir dir;
  write_text(dir / "a.txt", "content");
  // The read-only bit is set first as a witness: a set_hidden that wrote its own bit alone,
  // without merging it into the existing ones, would lose it.
  ASSERT_TRUE(platform::set_read_only(dir / "a.txt", platform::AttributeChange::Set));

  ASSERT_TRUE(platform::set_hidden(dir / "a.txt", platform::AttributeChange::Set));
  EXPECT_TRUE(attributes_of(dir / "a.txt") & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(attributes_of(dir / "a.txt") & FILE_ATTRIBUTE_READONLY);

  ASSERT_TRUE(platform::set_hidden(dir / "a.txt", platform::AttributeChange::Clear));
  EXPECT_FALSE(attributes_of(dir / "a.txt") & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(attributes_of(dir / "a.txt") & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(read_text(dir / "a.txt"), "content");
  ASSERT_TRUE(platform::set_read_only(dir / "a.txt", platform::AttributeChange::Clear));
}

TEST(WindowsAttributes, BothTimesAreSetEachWithoutTheOther) {
  TempDir dir;
  write_text(dir / "a.txt", "content");
  // A read-only file still takes new times, as the owner's file does on Linux.
  ASSERT_TRUE(platform::set_read_only(dir / "a.txt", platform::AttributeChange::Set));
  const auto created = utc(2001, 2, 3, 4, 5, 6);
  const auto written = utc(2011, 12, 13, 14, 15, 16);

  // Some volumes do not keep a creation time. Setting it must succeed either way, but the value is
  // compared only where the probe found that it is kept.
  const bool kept = parvex_test::keeps_creation_time(dir.path());
  ASSERT_TRUE(platform::set_creation_time(dir / "a.txt", created));
  const auto written_before = times_of(dir / "a.txt").written;
  if (kept) {
    EXPECT_EQ(times_of(dir / "a.txt").created, created);
  }

  ASSERT_TRUE(platform::set_modification_time(dir / "a.txt", written));
  EXPECT_EQ(times_of(dir / "a.txt").written, written);
  if (kept) {
    EXPECT_EQ(times_of(dir / "a.txt").created, created);
  }
  // Shows that the call really moved the time, and that the file did not already carry the
  // expected one.
  EXPECT_NE(written_before, written);

  auto stat = platform::stat_following_links(dir / "a.txt");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->modified, written);
  ASSERT_TRUE(platform::set_read_only(dir / "a.txt", platform::AttributeChange::Clear));
}

// Works on the current user's real Run value, the one run_value() reads, so it removes any earlier
// value first to start from a known state.
TEST(WindowsAutostart, TheRunValueIsWrittenReadBackAndRemoved) {
  const fs::path exe = platform::path_from_utf8("C:\\Program Files\\帕维克\\parvex.exe");
  ASSERT_TRUE(platform::unregister_autostart());
  EXPECT_FALSE(platform::autostart_starts(exe));

  ASSERT_TRUE(platform::register_autostart(exe));
  // The quotes are part of the stored value: without them the space in "Program Files" could end
  // the program's name early. The escapes are the UTF-16 units of 帕维克.
  EXPECT_EQ(run_value(), L"\"C:\\Program Files\\\x5E15\x7EF4\x514B\\parvex.exe\"");
  EXPECT_TRUE(platform::autostart_starts(exe));
  // File names do not tell letter case apart; another program is another.
  EXPECT_TRUE(platform::autostart_starts(
      platform::path_from_utf8("c:\\program files\\帕维克\\PARVEX.EXE")));
  EXPECT_FALSE(platform::autostart_starts(platform::path_from_utf8("C:\\Other\\parvex.exe")));

  ASSERT_TRUE(platform::unregister_autostart());
  // The value itself must be gone; one merely emptied would come back as an empty string, not
  // nullopt.
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(platform::autostart_starts(exe));
  // Removing what is not there is success.
  EXPECT_TRUE(platform::unregister_autostart());
}

TEST(WindowsNames, TextCrossesAsUtf16AndBrokenUtf16BecomesReplacement) {
  const fs::path chinese = platform::path_from_utf8("照片/一.jpg");
  // Each Chinese character takes three bytes in UTF-8 but one UTF-16 unit, so 14 bytes become 8
  // units. The forward slash is kept as given.
  EXPECT_EQ(chinese.native(), L"\x7167\x7247/\x4E00.jpg");
  EXPECT_EQ(platform::path_to_utf8(chinese), "照片/一.jpg");
  // A lone surrogate is a name Windows allows but UTF-8 cannot carry.
  const fs::path broken(
      std::wstring(L"a\xD800"
                   L"b"));
  // The single unit D800 becomes the three bytes of U+FFFD. The literals are split before "b"
  // because it is a hex digit and would be read as part of the escape.
  EXPECT_EQ(platform::path_to_utf8(broken),
            "a\xEF\xBF\xBD"
            "b");
}

// A file another program holds open without sharing: each change fails
// with the system's reason, and nothing is lost.
TEST(WindowsFiles, AFileOpenInAnotherProgramFailsClearlyAndKeepsItsContent) {
  TempDir dir;
  write_text(dir / "locked.txt", "old");
  // Share mode 0 refuses every other open for reading, writing or deleting. Sharing is checked per
  // handle, so a handle in this process blocks as another program's would.
  HANDLE held = CreateFileW((dir / "locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  struct Case {
    const char* what;
    platform::IoResult<void> result;
  };
  // All three operations run here, while the array is built and the handle is still held; the loop
  // only inspects their results.
  const Case cases[] = {
      {"rename a locked file", platform::rename_no_replace(dir / "locked.txt", dir / "moved.txt")},
      {"replace a locked file", platform::write_file_replacing(dir / "locked.txt", "new")},
      {"remove a locked file", platform::remove_file(dir / "locked.txt")},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_TRUE(c.result.error().display().ends_with(")")) << c.what;
    EXPECT_FALSE(c.result.error().message.empty()) << c.what;
    // "moved.txt" was free, so a locked source must not be mistaken for a name collision.
    EXPECT_FALSE(platform::is_name_taken(c.result.error())) << c.what;
  }
  // Must come before the read below, which the exclusive handle would refuse.
  CloseHandle(held);
  EXPECT_EQ(read_text(dir / "locked.txt"), "old");
  // Nothing moved, and no temporary file is left beside it.
  EXPECT_EQ(parvex_test::names_in(dir.path()), (std::set<std::string>{"locked.txt"}));
}

TEST(WindowsFiles, PathsLongerThanTheClassicLimitWork) {
  TempDir dir;
  fs::path deep = dir.path();
  // Each round adds 41 characters, a separator and a 40-letter name: from 60 the path grows to 306
  // in six rounds. That passes the 260 limit while each single name stays well under its own.
  while (deep.native().size() < 300)
    deep /= std::string(40, 'd');
  ASSERT_TRUE(platform::create_directories(deep));
  ASSERT_TRUE(platform::write_file_replacing(deep / "a.txt", "long"));
  ASSERT_TRUE(platform::rename_no_replace(deep / "a.txt", deep / "b.txt"));
  auto read = platform::read_file(deep / "b.txt");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "long");
  EXPECT_EQ(platform::entry_kind(deep / "b.txt", platform::Links::Follow),
            platform::EntryKind::File);
  ASSERT_TRUE(platform::remove_file(deep / "b.txt"));
}

// A copy of a system program, mapped as a running program's image is: its
// file can then be renamed but not replaced or removed.
class RunningProgram {
 public:
  // SEC_IMAGE maps the file as an executable image, which is what makes Windows refuse to delete
  // or overwrite it. Sharing for delete leaves renaming possible.
  explicit RunningProgram(const fs::path& copy) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    fs::copy_file(fs::path(system) / L"cmd.exe", copy);
    m_file = CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    m_section = CreateFileMappingW(m_file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    m_view = m_section != nullptr ? MapViewOfFile(m_section, FILE_MAP_READ, 0, 0, 0) : nullptr;
  }
  ~RunningProgram() { end(); }
  // One check covers the whole chain: a failed open gives no section, and no section gives no
  // view.
  bool mapped() const { return m_view != nullptr; }
  // Releases the view, the section and the file, then resets them, so the destructor may call it
  // again after a test has ended the program early.
  void end() {
    if (m_view != nullptr)
      UnmapViewOfFile(m_view);
    if (m_section != nullptr)
      CloseHandle(m_section);
    if (m_file != INVALID_HANDLE_VALUE)
      CloseHandle(m_file);
    m_view = m_section = nullptr;
    m_file = INVALID_HANDLE_VALUE;
  }

 private:
  // The empty markers differ because CreateFileW reports failure with INVALID_HANDLE_VALUE, but
  // CreateFileMappingW with null.
  HANDLE m_file = INVALID_HANDLE_VALUE;
  HANDLE m_section = nullptr;
  void* m_view = nullptr;
};

TEST(WindowsUpdate, TheNewProgramTakesTheRunningOnesNameAndTheOldOneGoesAside) {
  TempDir dir;
  fs::path exe = dir / "parvex.exe";
  RunningProgram running(exe);
  ASSERT_TRUE(running.mapped());
  // Taken before the update, to prove that the file set aside is the old program unchanged.
  std::string old_bytes = read_text(exe);

  ASSERT_TRUE(platform::replace_running_program(exe, "new program"));
  EXPECT_EQ(read_text(exe), "new program");
  EXPECT_EQ(read_text(dir / "parvex.exe.old"), old_bytes);

  // The next start removes the old file once nothing runs it.
  running.end();
  platform::remove_replaced_program(exe);
  EXPECT_EQ(parvex_test::names_in(dir.path()), (std::set<std::string>{"parvex.exe"}));
}

TEST(WindowsUpdate, AnOldFileThatCannotGoStopsTheUpdateAndChangesNothing) {
  TempDir dir;
  fs::path exe = dir / "parvex.exe";
  write_text(exe, "current program");
  write_text(dir / "parvex.exe.old", "older program, still running");
  // Stands in for an older program still running: with no sharing, the old file can be neither
  // deleted nor renamed.
  HANDLE held = CreateFileW((dir / "parvex.exe.old").c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  // The running program can only go aside under the ".old" name, which is occupied here. The
  // failure has to come before the current program is touched, as the checks below confirm.
  auto replaced = platform::replace_running_program(exe, "new program");
  EXPECT_FALSE(replaced.has_value());
  platform::remove_replaced_program(exe);  // quietly leaves it
  CloseHandle(held);
  EXPECT_EQ(read_text(exe), "current program");
  EXPECT_EQ(read_text(dir / "parvex.exe.old"), "older program, still running");
  EXPECT_EQ(parvex_test::names_in(dir.path()),
            (std::set<std::string>{"parvex.exe", "parvex.exe.old"}));
}

}  // namespace

#endif  // _WIN32
