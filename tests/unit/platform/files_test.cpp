// The file services of the platform layer on real files: renaming without
// replacing, replacing a file's content safely, appending, exclusive
// claims, reading, removing, creating folders and reading metadata. Every
// implementation of the layer passes these.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace platform = parvex_lib::platform;
namespace fs = std::filesystem;
using parvex_test::names_in;
using parvex_test::read_text;
using parvex_test::TempDir;
using parvex_test::write_text;

namespace {

// Bytes of every value, NUL included, long enough to need several reads.
std::string binary_content(std::size_t size) {
  std::string bytes(size, '\0');
  // Since 7 is odd, i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so byte
  // 0 is 0 but byte 256 is (1792 + 1) % 256 = 1. Blocks that were lost, doubled or swapped
  // therefore show up in a comparison. The same size gives the same bytes, so a test can build its
  // expected content again.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

// A link to `target`, or false where this system or user cannot make links.
bool make_symlink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  // The error_code overload does not throw, which lets callers skip their link checks. The target
  // need not exist, and several tests use that to make dangling links.
  fs::create_symlink(target, link, ec);
  return !ec;
}

// ---- rename_no_replace ------------------------------------------------------

TEST(PlatformRenameNoReplace, MovesAFileOrAFolderToAFreeName) {
  TempDir dir;
  write_text(dir / "a.txt", "alpha");
  // write_text makes the parent folder itself; nothing here creates it beforehand.
  write_text(dir / "folder/inner.txt", "inner");

  ASSERT_TRUE(platform::rename_no_replace(dir / "a.txt", dir / "b.txt").has_value());
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_EQ(read_text(dir / "b.txt"), "alpha");

  ASSERT_TRUE(platform::rename_no_replace(dir / "folder", dir / "moved").has_value());
  EXPECT_FALSE(fs::exists(dir / "folder"));
  EXPECT_EQ(read_text(dir / "moved/inner.txt"), "inner");
}

TEST(PlatformRenameNoReplace, AnOccupiedTargetIsRefusedAndBothEntriesStay) {
  TempDir dir;
  write_text(dir / "source.txt", "source");
  write_text(dir / "target.txt", "target");
  write_text(dir / "occupied/keep.txt", "keep");

  // A plain POSIX rename would replace target.txt without a word, and would refuse the folder
  // below with an error about directories. Both cases have to come back as a taken name.
  auto onto_file = platform::rename_no_replace(dir / "source.txt", dir / "target.txt");
  ASSERT_FALSE(onto_file.has_value());
  EXPECT_TRUE(platform::is_name_taken(onto_file.error())) << onto_file.error().display();
  EXPECT_EQ(read_text(dir / "source.txt"), "source");
  EXPECT_EQ(read_text(dir / "target.txt"), "target");

  // A folder in the way is no less taken than a file.
  auto onto_folder = platform::rename_no_replace(dir / "source.txt", dir / "occupied");
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_TRUE(platform::is_name_taken(onto_folder.error())) << onto_folder.error().display();
  EXPECT_EQ(read_text(dir / "source.txt"), "source");
  EXPECT_EQ(names_in(dir / "occupied"), std::set<std::string>{"keep.txt"});
}

TEST(PlatformRenameNoReplace, AMissingSourceFailsWithAnotherError) {
  TempDir dir;
  auto renamed = platform::rename_no_replace(dir / "missing.txt", dir / "b.txt");
  ASSERT_FALSE(renamed.has_value());
  // A caller that answers a taken name by trying the next one would go on in vain if a missing
  // source looked the same.
  EXPECT_FALSE(platform::is_name_taken(renamed.error())) << renamed.error().display();
  EXPECT_FALSE(renamed.error().message.empty());
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
}

// ---- write_file_replacing ---------------------------------------------------

TEST(PlatformWriteFileReplacing, CreatesOrReplacesTheWholeContent) {
  TempDir dir;
  const std::string big = binary_content(300'000);
  ASSERT_TRUE(platform::write_file_replacing(dir / "new.bin", big).has_value());
  EXPECT_EQ(read_text(dir / "new.bin"), big);

  // Shorter content leaves nothing of the longer one behind.
  ASSERT_TRUE(platform::write_file_replacing(dir / "new.bin", "short").has_value());
  EXPECT_EQ(read_text(dir / "new.bin"), "short");

  // Empty content is a valid write: the file must remain with size 0, not disappear.
  ASSERT_TRUE(platform::write_file_replacing(dir / "new.bin", "").has_value());
  EXPECT_TRUE(fs::exists(dir / "new.bin"));
  EXPECT_EQ(fs::file_size(dir / "new.bin"), 0u);

  // After three writes the folder holds the target alone, so no temporary file outlives a
  // successful write either.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"new.bin"});
}

TEST(PlatformWriteFileReplacing, FailuresLeaveTheFolderAsItWas) {
  TempDir dir;
  write_text(dir / "settings.json", "old");
  write_text(dir / "target/keep.txt", "keep");

  // The folder of the file does not exist.
  EXPECT_FALSE(platform::write_file_replacing(dir / "missing/settings.json", "new").has_value());
  // The parent is not created as a side effect; that is left to create_directories.
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // The target is a folder: it is not replaced.
  EXPECT_FALSE(platform::write_file_replacing(dir / "target", "new").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "target"));
  EXPECT_EQ(read_text(dir / "target/keep.txt"), "keep");

  // No temporary file is left behind, and the other file is untouched.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"settings.json", "target"}));
  EXPECT_EQ(names_in(dir / "target"), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(read_text(dir / "settings.json"), "old");
}

// ---- open_for_append -----------------------------------------------------

TEST(PlatformOpenForAppend, CreatesOrContinuesTheFileAndOthersReadWhatIsFlushed) {
  TempDir dir;
  const fs::path log = dir / "notes.log";
  {
    auto file = platform::open_for_append(log);
    ASSERT_TRUE(file.has_value()) << file.error().display();
    ASSERT_TRUE(file->write("one\n").has_value());
    // Text that is written but not flushed may still sit in a buffer, where another reader cannot
    // see it.
    ASSERT_TRUE(file->flush().has_value());
    // Another reader sees the flushed line while the file is still open.
    EXPECT_EQ(platform::read_file(log).value_or("unreadable"), "one\n");
    ASSERT_TRUE(file->write("two\n").has_value());
    // "two" was never flushed by hand, so close has to do it. Unlike the destructor, which the
    // second block relies on, close can report that the last write failed.
    ASSERT_TRUE(file->close().has_value());
    EXPECT_TRUE(file->close().has_value());  // a second close does nothing
    // A write after close must fail and leave no trace: the comparison below finds neither "lost"
    // nor a gap.
    auto late = file->write("lost\n");
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().code, EBADF);
  }
  EXPECT_EQ(read_text(log), "one\ntwo\n");

  // A second opening continues the file; the object's end flushes it.
  {
    auto again = platform::open_for_append(log);
    ASSERT_TRUE(again.has_value()) << again.error().display();
    ASSERT_TRUE(again->write(binary_content(100'000)).has_value());
  }
  EXPECT_EQ(read_text(log), "one\ntwo\n" + binary_content(100'000));
}

TEST(PlatformOpenForAppend, AMoveTakesTheFileAndAnAssignmentClosesTheOldOne) {
  TempDir dir;
  auto first = platform::open_for_append(dir / "first.log");
  auto second = platform::open_for_append(dir / "second.log");
  ASSERT_TRUE(first.has_value() && second.has_value());

  platform::AppendFile taken = std::move(*first);
  // The moved-from object still exists inside the Result but has no file any more, so its write
  // must fail instead of reaching the file that `taken` now owns.
  EXPECT_FALSE(first->write("nowhere").has_value());
  ASSERT_TRUE(taken.write("first").has_value());

  // The file `taken` held is flushed and closed as the second one takes
  // its place.
  taken = std::move(*second);
  EXPECT_EQ(read_text(dir / "first.log"), "first");
  ASSERT_TRUE(taken.write("second").has_value());
  // `taken` stays open until the test ends, so this file needs a flush before it is read;
  // first.log needed none because the assignment closed it.
  ASSERT_TRUE(taken.flush().has_value());
  EXPECT_EQ(read_text(dir / "second.log"), "second");
  EXPECT_FALSE(second->write("nowhere").has_value());
}

TEST(PlatformOpenForAppend, FailsWhereNoFileCanBeOpened) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(platform::open_for_append(dir / "missing" / "notes.log").has_value());
  EXPECT_FALSE(platform::open_for_append(dir / "folder").has_value());
  // Opening for append creates a file that does not exist, so the listings make sure that the two
  // failed attempts left neither a file nor the missing folder behind.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"folder"});
  EXPECT_TRUE(names_in(dir / "folder").empty());
}

// ---- FileLock ----------------------------------------------------------------

TEST(PlatformFileLock, OneClaimAtATimeUntilItsObjectGoes) {
  TempDir dir;
  const fs::path path = dir / "run.lock";
  // There are three outcomes: an error when the lock file cannot be opened, a null pointer when
  // someone else holds it, and an object that holds the claim for as long as it lives.
  auto first = platform::FileLock::try_lock(path);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_NE(*first, nullptr);
  EXPECT_TRUE(fs::exists(path));

  // A second claim, even from this process, finds the file held.
  auto second = platform::FileLock::try_lock(path);
  ASSERT_TRUE(second.has_value()) << second.error().display();
  // Being held is an answer and not an error. POSIX record locks taken with fcntl belong to the
  // whole process, so a claim built on them would succeed here.
  EXPECT_EQ(*second, nullptr);

  // Destroys the lock object inside the Result, which is what gives up the claim; the Result
  // itself stays and now holds a null pointer.
  first->reset();
  auto third = platform::FileLock::try_lock(path);
  ASSERT_TRUE(third.has_value()) << third.error().display();
  EXPECT_NE(*third, nullptr);

  // Here the file cannot be created at all, which has to be an error and not the null pointer that
  // means "held".
  EXPECT_FALSE(platform::FileLock::try_lock(dir / "missing" / "run.lock").has_value());
}

#ifndef _WIN32
// Makes writes beyond `limit` bytes fail with EFBIG instead of ending the
// process, until the object goes away.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    // Comes before the limit is lowered, because the default action of SIGXFSZ ends the process at
    // the first write that goes too far. With the signal ignored, that write returns EFBIG.
    m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_old_limit);
    rlimit lowered = m_old_limit;
    // Only the soft limit changes. The hard limit stays as it was, since a process without
    // privileges could not raise it again in the destructor.
    lowered.rlim_cur = limit;
    m_active = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // A copy would restore the limit and the handler when it goes away, while the first object still
  // counts on them.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // Undoes the constructor in reverse order: the limit goes back up before the old handler
  // returns, so at no moment does a low limit meet the default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old_limit);
    std::signal(SIGXFSZ, m_old_handler);
  }
  // False when the system refused the lower limit; the test would then prove nothing, so it
  // asserts this first.
  bool active() const { return m_active; }

 private:
  rlimit m_old_limit{};
  void (*m_old_handler)(int) = nullptr;
  bool m_active = false;
};

// The write itself fails halfway: the old file must come through whole.
TEST(PlatformWriteFileReplacing, AFailedWriteKeepsTheOldFileAndRemovesTheTemporaryOne) {
  TempDir dir;
  write_text(dir / "settings.json", "old content");
  // Sixteen times the limit of 4096 bytes, so the write can begin but cannot finish.
  const std::string big = binary_content(64 * 1024);
  {
    // The limit holds for the whole process, not just for this file, so the block ends it before
    // the checks below run.
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    auto written = platform::write_file_replacing(dir / "settings.json", big);
    ASSERT_FALSE(written.has_value());
  }
  EXPECT_EQ(read_text(dir / "settings.json"), "old content");
  // The temporary file must be removed on this path too, after part of the content may already be
  // in it.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}
#endif

// ---- read_file and read_in_pieces -------------------------------------------

TEST(PlatformReadFile, ReadsEveryByteAndFailsOnWhatIsNotAFile) {
  TempDir dir;
  const std::string big = binary_content(200'000);
  write_text(dir / "big.bin", big);
  write_text(dir / "empty.txt", "");
  fs::create_directory(dir / "folder");

  auto read = platform::read_file(dir / "big.bin");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, big);

  // An empty file is a success with an empty string, which a caller can tell from a file that
  // could not be read.
  auto empty = platform::read_file(dir / "empty.txt");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  EXPECT_FALSE(platform::read_file(dir / "missing.txt").has_value());
  // On POSIX a folder can be opened for reading and fails only at the first read, so checking the
  // open alone would not catch it.
  EXPECT_FALSE(platform::read_file(dir / "folder").has_value());
}

TEST(PlatformReadInPieces, HandsOverTheFileInOrderInPiecesNoLargerThanAsked) {
  struct Case {
    std::size_t file_size;
    std::size_t piece_size;
  };
  // The sizes sit around the edges of a piece. For 8 bytes in pieces of 4, an extra empty piece at
  // the end would fail the size check below; 10 bytes need at least three pieces.
  const std::vector<Case> cases = {
      {0, 4},               // nothing to hand over
      {3, 4096},            // one short piece
      {8, 4},               // an exact multiple
      {10, 4},              // a short last piece
      {1, 1},               // the smallest piece
      {1'000'001, 65'536},  // larger than any single read
  };
  for (const Case& c : cases) {
    // The assertions below print no case of their own, so this names the row in their failures.
    SCOPED_TRACE("file size " + std::to_string(c.file_size) + ", piece size " +
                 std::to_string(c.piece_size));
    TempDir dir;
    const std::string content = binary_content(c.file_size);
    write_text(dir / "data.bin", content);

    std::string joined;
    std::vector<std::size_t> sizes;
    auto result = platform::read_in_pieces(dir / "data.bin", c.piece_size,
                                           [&](std::span<const unsigned char> piece) {
                                             sizes.push_back(piece.size());
                                             joined.append(piece.begin(), piece.end());
                                           });
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(joined, content);
    // The number of pieces is left open, because a read may return fewer bytes than asked; each
    // piece just has to be non-empty and within the bound. For the empty file the loop has nothing
    // to check unless an empty piece was handed over, which fails here.
    for (std::size_t size : sizes) {
      EXPECT_GT(size, 0u);
      EXPECT_LE(size, c.piece_size);
    }
  }
}

TEST(PlatformReadInPieces, AFolderOrAMissingFileFails) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  std::size_t pieces = 0;
  auto count = [&](std::span<const unsigned char>) { ++pieces; };

  EXPECT_FALSE(platform::read_in_pieces(dir / "folder", 4096, count).has_value());
  EXPECT_FALSE(platform::read_in_pieces(dir / "missing.bin", 4096, count).has_value());
  // The callback must not run at all when the read fails, so a caller never starts work on data
  // from a path that is no file.
  EXPECT_EQ(pieces, 0u);
}

// ---- remove_file and create_directories --------------------------------------

TEST(PlatformRemoveFile, RemovesOneFileButNoFolder) {
  TempDir dir;
  write_text(dir / "a.txt", "a");
  write_text(dir / "b.txt", "b");
  write_text(dir / "folder/inner.txt", "inner");

  ASSERT_TRUE(platform::remove_file(dir / "a.txt").has_value());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"b.txt", "folder"}));

  // Removing what is already gone is an error here, unlike std::filesystem::remove, which just
  // returns false. A caller that does not mind has to ignore it deliberately.
  EXPECT_FALSE(platform::remove_file(dir / "a.txt").has_value());
  EXPECT_FALSE(platform::remove_file(dir / "folder").has_value());
  EXPECT_EQ(read_text(dir / "folder/inner.txt"), "inner");
}

TEST(PlatformRemoveFile, RemovesALinkAndNotWhatItPointsTo) {
  TempDir dir;
  write_text(dir / "target.txt", "target");
  if (!make_symlink(dir / "target.txt", dir / "link.txt"))
    GTEST_SKIP() << "no symbolic links here";

  // The target exists, so an implementation that resolved the link first would succeed as well,
  // but would delete the wrong file; the listing below tells the two apart.
  ASSERT_TRUE(platform::remove_file(dir / "link.txt").has_value());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target.txt"});
  EXPECT_EQ(read_text(dir / "target.txt"), "target");
}

TEST(PlatformCreateDirectories, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / "a/b/c").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));

  write_text(dir / "a/b/c/keep.txt", "keep");
  // An existing folder counts as success and its content stays, so callers need no check
  // beforehand, which could be outdated by the time of the call.
  EXPECT_TRUE(platform::create_directories(dir / "a/b/c").has_value());
  EXPECT_TRUE(platform::create_directories(dir / "a").has_value());
  EXPECT_EQ(read_text(dir / "a/b/c/keep.txt"), "keep");

  // A file where a folder should be is an error, and the file stays.
  write_text(dir / "file", "file");
  EXPECT_FALSE(platform::create_directories(dir / "file").has_value());
  // Here the file stands in the middle of the path, so the folder below it can never be made.
  EXPECT_FALSE(platform::create_directories(dir / "file/sub").has_value());
  EXPECT_EQ(read_text(dir / "file"), "file");
}

// ---- exists_following_links and stat_following_links --------------------------

TEST(PlatformExistsFollowingLinks, FollowsLinksToWhatTheyName) {
  TempDir dir;
  write_text(dir / "file.txt", "x");
  fs::create_directory(dir / "folder");

  EXPECT_TRUE(platform::exists_following_links(dir / "file.txt"));
  EXPECT_TRUE(platform::exists_following_links(dir / "folder"));
  EXPECT_FALSE(platform::exists_following_links(dir / "missing.txt"));
  // POSIX reports this as "not a directory" instead of "no such file"; both have to mean that
  // nothing is there.
  EXPECT_FALSE(platform::exists_following_links(dir / "file.txt/below"));

  // The link checks come last, so a skip on a system without links still leaves the checks above
  // done.
  if (!make_symlink(dir / "file.txt", dir / "good-link"))
    GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(make_symlink(dir / "missing.txt", dir / "dangling-link"));
  EXPECT_TRUE(platform::exists_following_links(dir / "good-link"));
  // The link itself is there, but what it names is not. entry_exists, tested below, gives the
  // opposite answer for such a link.
  EXPECT_FALSE(platform::exists_following_links(dir / "dangling-link"));
}

// What a path names, looked at through a final link or at the link itself.
TEST(PlatformEntryKind, NamesFilesFoldersLinksAndWhatIsMissing) {
  using Kind = platform::EntryKind;
  using platform::Links;
  TempDir dir;
  write_text(dir / "file.txt", "x");
  fs::create_directory(dir / "folder");
  // True only when all three links were made; the chain stops at the first failure, and the rows
  // that need links are then left out.
  const bool links = make_symlink(dir / "file.txt", dir / "file-link") &&
                     make_symlink(dir / "folder", dir / "folder-link") &&
                     make_symlink(dir / "missing.txt", dir / "dangling-link");
  struct Case {
    const char* name;
    bool needs_links;
    // The kind expected when a final link is followed; `kept` is the kind when the link itself is
    // looked at, which is Other whatever it points to.
    Kind followed;
    Kind kept;
  };
  const Case cases[] = {
      {"file.txt", false, Kind::File, Kind::File},
      {"folder", false, Kind::Folder, Kind::Folder},
      {"missing.txt", false, Kind::Missing, Kind::Missing},
      {"file-link", true, Kind::File, Kind::Other},
      {"folder-link", true, Kind::Folder, Kind::Other},
      {"dangling-link", true, Kind::Missing, Kind::Other},
  };
  for (const Case& c : cases) {
    // Without links these names do not exist, and their rows would fail for the wrong reason.
    // Leaving out single rows, instead of skipping the test, keeps the other rows and the checks
    // after the loop running.
    if (c.needs_links && !links)
      continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::entry_kind(dir / c.name, Links::Follow), c.followed);
    EXPECT_EQ(platform::entry_kind(dir / c.name, Links::Keep), c.kept);
    // A dangling link is something that has the name.
    EXPECT_EQ(platform::entry_exists(dir / c.name), c.kept != Kind::Missing);
  }
  // Nothing can have a name longer than the system allows (255 units).
  const fs::path too_long = dir / std::string(300, 'n');
  // POSIX has an error of its own for names that are too long, so it must be mapped to Missing
  // along with the usual "no such file".
  EXPECT_EQ(platform::entry_kind(too_long, Links::Follow), Kind::Missing);
  EXPECT_EQ(platform::entry_kind(too_long, Links::Keep), Kind::Missing);
  EXPECT_FALSE(platform::entry_exists(too_long));
  // Below a file nothing can exist; it is not reported as missing on every
  // system, but never as a file or a folder.
  Kind below = platform::entry_kind(dir / "file.txt" / "below", Links::Follow);
  EXPECT_TRUE(below == Kind::Missing || below == Kind::Other);
}

TEST(PlatformRandomHex, GivesTwoLowerCaseHexDigitsPerByte) {
  // Zero bytes is a valid request that gives an empty string, and 32 bytes give 64 digits.
  for (std::size_t bytes : {std::size_t{0}, std::size_t{4}, std::size_t{6}, std::size_t{32}}) {
    std::string hex = platform::random_hex(bytes);
    EXPECT_EQ(hex.size(), 2 * bytes);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
  // 48 random bits: two equal draws would say the source is not random.
  EXPECT_NE(platform::random_hex(6), platform::random_hex(6));
}

TEST(PlatformListFolder, ListsEveryEntryWithItsNameAndKind) {
  using Kind = platform::EntryKind;
  using platform::Links;
  TempDir dir;
  // The name lies outside ASCII, so the comparison below also shows that it comes back with the
  // same bytes it was made with.
  write_text(dir / "文件.txt", "x");
  fs::create_directory(dir / "sub");
  write_text(dir / "sub" / "deeper.txt", "not listed");
  const bool links = make_symlink(dir / "sub", dir / "sub-link");

  const auto listed = [&](Links mode) {
    auto entries = platform::list_folder(dir.path(), mode);
    EXPECT_TRUE(entries.has_value());
    // A map makes the comparison independent of the order in which the system lists the entries.
    std::map<std::string, Kind> kinds;
    // A failed listing falls back to an empty vector, so the comparison fails with a readable
    // difference instead of using a Result that holds no entries.
    for (const platform::FolderEntry& e : entries.value_or(std::vector<platform::FolderEntry>{})) {
      EXPECT_EQ(e.path, dir / e.name);
      kinds[e.name] = e.kind;
    }
    return kinds;
  };
  std::map<std::string, Kind> expected = {{"文件.txt", Kind::File}, {"sub", Kind::Folder}};
  // The link joins the expected entries only if it could be made. Its kind depends on the mode:
  // Other when links are kept, Folder when they are followed.
  if (links)
    expected["sub-link"] = Kind::Other;
  EXPECT_EQ(listed(Links::Keep), expected);
  if (links)
    expected["sub-link"] = Kind::Folder;
  EXPECT_EQ(listed(Links::Follow), expected);

  EXPECT_FALSE(platform::list_folder(dir / "missing", Links::Follow).has_value());
  EXPECT_FALSE(platform::list_folder(dir / "文件.txt", Links::Follow).has_value());
}

TEST(PlatformSameEntry, TellsOneEntryUnderTwoSpellings) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  EXPECT_TRUE(platform::same_entry(dir / "a", dir / "a"));
  // The two paths differ as text, so the answer has to come from the file system. The folder b
  // must exist, because POSIX looks it up before it goes back through "..".
  EXPECT_TRUE(platform::same_entry(dir / "a", dir / "b" / ".." / "a"));
  EXPECT_FALSE(platform::same_entry(dir / "a", dir / "b"));
  EXPECT_FALSE(platform::same_entry(dir / "a", dir / "missing"));
  // Even equal paths are not the same entry when nothing is there, so comparing the texts first as
  // a shortcut would give the wrong answer.
  EXPECT_FALSE(platform::same_entry(dir / "missing", dir / "missing"));
  if (make_symlink(dir / "a", dir / "a-link")) {
    EXPECT_TRUE(platform::same_entry(dir / "a-link", dir / "a"));
  }
}

TEST(PlatformSameEntry, TellsOneFileUnderTwoNamesFromTwoFilesAlike) {
  TempDir dir;
  // Both files get the same content and size, so an answer based on these would wrongly call them
  // one file.
  write_text(dir / "photo.jpg", "same bytes");
  write_text(dir / "copy.jpg", "same bytes");
  EXPECT_FALSE(platform::same_entry(dir / "photo.jpg", dir / "copy.jpg"));
  EXPECT_FALSE(platform::same_entry(dir / "photo.jpg", dir.path()));

  // A second name on the same volume is the same file.
  ASSERT_TRUE(platform::create_hard_link(dir / "photo.jpg", dir / "second-name.jpg"));
  EXPECT_TRUE(platform::same_entry(dir / "photo.jpg", dir / "second-name.jpg"));
}

// What a rename preview asks when it finds "Photo.JPG" as the target of
// "photo.jpg": where the file system ignores letter case, it is the file
// itself; where it does not, another file of that name is another file.
TEST(PlatformSameEntry, AnotherLetterCaseIsTheSameFileOnlyWhereTheSystemIgnoresCase) {
  TempDir dir;
  write_text(dir / "photo.jpg", "photo");
  // Asks the folder in use instead of going by the platform, since ignoring letter case is a
  // property of the volume.
  if (platform::entry_exists(dir / "Photo.JPG")) {
    EXPECT_TRUE(platform::same_entry(dir / "photo.jpg", dir / "Photo.JPG"));
  } else {
    // Reached only where the second name is free. On a file system that ignores case, this write
    // would have gone into photo.jpg itself.
    write_text(dir / "Photo.JPG", "another photo");
    EXPECT_FALSE(platform::same_entry(dir / "photo.jpg", dir / "Photo.JPG"));
  }
}

// A whole-millisecond instant from its UTC parts.
std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour,
                                          int minute, int second, int millis) {
  using namespace std::chrono;
  // sys_days counts the days since 1970 and the parts of the day are added to it, so no local time
  // zone comes in. The sum is in milliseconds and converts without a cast because the system
  // clock's ticks are finer.
  return sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month),
                                 std::chrono::day(day))) +
         hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis);
}

TEST(PlatformStatFollowingLinks, ReportsSizeAndModificationTime) {
  TempDir dir;
  write_text(dir / "file.bin", binary_content(12'345));
  // The 250 milliseconds show whether fractions of a second survive; a time cut to whole seconds
  // would fail the exact comparison below.
  const auto when = utc(2021, 3, 4, 5, 6, 7, 250);
#ifdef _WIN32
  // The C++ library here sets whole seconds only.
  ASSERT_TRUE(platform::set_modification_time(dir / "file.bin", when));
#else
  // The file clock may count from another epoch than the system clock, so the instant is converted
  // and not copied as a number.
  fs::last_write_time(dir / "file.bin", std::chrono::file_clock::from_sys(when));
#endif

  auto stat = platform::stat_following_links(dir / "file.bin");
  ASSERT_TRUE(stat.has_value()) << stat.error().display();
  EXPECT_EQ(stat->size, 12'345u);
  EXPECT_EQ(stat->modified, when);

  EXPECT_FALSE(platform::stat_following_links(dir / "missing.bin").has_value());

  if (!make_symlink(dir / "file.bin", dir / "link"))
    GTEST_SKIP() << "no symbolic links here";
  auto through_link = platform::stat_following_links(dir / "link");
  ASSERT_TRUE(through_link.has_value());
  // A link's own size on POSIX is the length of the path it holds, so 12,345 shows that the
  // numbers come from the target.
  EXPECT_EQ(through_link->size, 12'345u);
  EXPECT_EQ(through_link->modified, when);
  ASSERT_TRUE(make_symlink(dir / "missing.bin", dir / "dangling"));
  EXPECT_FALSE(platform::stat_following_links(dir / "dangling").has_value());
}

}  // namespace
