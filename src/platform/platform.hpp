#pragma once

// The platform seam: every service of the operating system that the core
// uses. Nothing outside src/platform includes an OS header; each function
// here is implemented once per OS (platform/linux, platform/windows), or
// once for both where the C++ library answers alike (platform/common).
//
// Paths cross the seam as std::filesystem::path. Text that the user or the
// interface sent is turned into a path with path_from_utf8() and back with
// path_to_utf8(), so that the same bytes mean the same name on every OS.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace parvex_lib::platform {

namespace fs = std::filesystem;

// An operating-system failure: the system's message and its error number.
struct IoError {
  int code = 0;
  std::string message;

  // "No such file or directory (os error 2)": the system's text, a blank and
  // the error number.
  std::string display() const;
  // The same text, so that TRY passes an IoError up from a function whose
  // error type is a plain string.
  operator std::string() const { return display(); }
};

template <class T>
using IoResult = std::expected<T, IoError>;

// The IoError for an errno-style number.
IoError io_error_from_errno(int code);
// The IoError of a std::error_code raised by the standard library.
IoError io_error_from(const std::error_code& ec);

// ---- Text and paths -------------------------------------------------------

// A path from UTF-8 text, byte for byte; no normalisation.
fs::path path_from_utf8(std::string_view text);
// The text of a path as UTF-8. Bytes that are not valid UTF-8 are replaced
// by U+FFFD, so the result is always valid text.
std::string path_to_utf8(const fs::path& path);
// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// ---- Locations --------------------------------------------------------------

// The full path of the running executable, when the system can tell.
std::optional<fs::path> executable_path();

// The per-user folder under which programs keep their data (on Linux
// $XDG_DATA_HOME, or ~/.local/share). Fails when neither is known.
IoResult<fs::path> user_data_root();

// The user's home folder; nothing when it cannot be found.
std::optional<fs::path> home_dir();

// The value of an environment variable; nullopt when unset.
std::optional<std::string> get_env(const char* name);
// Sets an environment variable for this process and its children.
IoResult<void> set_env(const char* name, const std::string& value);

// ---- Files ----------------------------------------------------------------

// Renames `from` to `to` within one file system, failing (EEXIST) when `to`
// already exists: it never replaces anything.
IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to);

// Removes one file (not a folder).
IoResult<void> remove_file(const fs::path& path);

// Reads a whole file.
IoResult<std::string> read_file(const fs::path& path);

// Replaces the whole content of `path` with `bytes` without ever leaving a
// half-written file behind: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over
// `path`. On failure `path` is untouched and the temporary file is removed.
IoResult<void> write_file_replacing(const fs::path& path, std::string_view bytes);

// A file open for appending (open_for_append), closed when the object
// goes. Writes are buffered: they reach the system at flush() or close() at
// the latest. A moved-from or closed object holds no file; writing to it
// fails (EBADF).
class AppendFile {
 public:
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  // Closes the file as close() does, dropping its error.
  ~AppendFile();

  // Appends all of `bytes` at the end of the file.
  IoResult<void> write(std::string_view bytes);
  // Hands what was written to the system, where other programs can read it
  // (not a flush to the disk).
  IoResult<void> flush();
  // Flushes and closes the file; the object holds none afterwards. Fails
  // with the error of the flush, and the file is closed all the same. Does
  // nothing when the object holds no file.
  IoResult<void> close();

 private:
  friend IoResult<AppendFile> open_for_append(const fs::path& path);
  // The C library's stream: writing, flushing and closing are the same on
  // every system (platform/common); only the opening differs.
  explicit AppendFile(std::FILE* stream) : m_stream(stream) {}
  std::FILE* m_stream = nullptr;
};

// Opens `path` for appending, creating it when missing, so that other
// programs may read it while it is written and child processes do not
// inherit it. Fails with the system's error.
IoResult<AppendFile> open_for_append(const fs::path& path);

// As write_file_replacing(), through the temporary file `temporary` that
// the caller names (beside `path`; it must not exist), so that a journal
// can name it before it is made. On failure it is gone again.
IoResult<void> write_file_replacing_through(const fs::path& path, const fs::path& temporary,
                                            std::string_view bytes);

// Creates `dir` and its missing parents; an existing folder is success.
IoResult<void> create_directories(const fs::path& dir);

// Removes the folder `dir` only when it is empty; fails (and leaves it) when
// it holds anything or is not a folder.
IoResult<void> remove_empty_folder(const fs::path& dir);

// Removes `path` and, when it is a folder, everything in it; a missing path
// is success.
IoResult<void> remove_tree(const fs::path& path);

// Makes `link` a second name of the file `existing` (same volume only);
// fails when `link` exists.
IoResult<void> create_hard_link(const fs::path& existing, const fs::path& link);

// Moves the file `from` to `to` in one step, replacing a file at `to`. On
// failure both are as they were.
IoResult<void> move_replacing(const fs::path& from, const fs::path& to);

// Makes the entries of `folder` (files made, renamed or removed in it)
// durable. Linux: fsync of the folder. Windows: nothing to do, the file
// system's own log keeps them.
IoResult<void> sync_folder(const fs::path& folder);

// An exclusive claim on the file `path` (created when missing), held until
// the object is destroyed or the process ends, however it ends. Another
// claim on the same file fails meanwhile, in this process or another.
//
//   auto lock = FileLock::try_lock(path);
//   if (!lock) ... error;  if (!*lock) ... someone else holds it
class FileLock {
 public:
  static IoResult<std::unique_ptr<FileLock>> try_lock(const fs::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  // The open file that holds the claim, as each system keeps it.
  struct State;
  explicit FileLock(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// Whether metadata of `path` can be read, following links.
bool exists_following_links(const fs::path& path);

// What a path names. Other: a link that is not looked through, a device, a
// socket, or an entry whose kind cannot be read (no permission on the way).
enum class EntryKind { Missing, File, Folder, Other };

// Whether a link reports the kind of what it points to (Follow) or counts
// as Other (Keep).
enum class Links { Follow, Keep };

// What `path` names; Missing only when nothing has that name (a dangling
// link, when followed, is Missing too, and so is a name longer than the
// system allows, which nothing can have).
EntryKind entry_kind(const fs::path& path, Links links);

// Whether anything has the name `path`: a file, a folder, or a link, even
// one that points nowhere (links are not followed).
bool entry_exists(const fs::path& path);

struct FolderEntry {
  fs::path path;     // the folder joined with the name
  std::string name;  // the file name as the system gives it, as UTF-8
  EntryKind kind = EntryKind::Other;
};

// Every entry directly in `folder`, in the order the system gives them; an
// entry whose kind cannot be read is Other. Fails with the system's error
// only when the folder cannot be opened; a listing that fails half way
// gives what was read up to there.
IoResult<std::vector<FolderEntry>> list_folder(const fs::path& folder, Links links);

// Whether `a` and `b` name the same existing entry (through links, other
// spellings, or hard links). False when either cannot be looked at.
bool same_entry(const fs::path& a, const fs::path& b);

// ---- Process ----------------------------------------------------------------

// The program's arguments as UTF-8, without the program's name. Linux: argv
// as given. Windows: the wide command line, since argv there is in the
// ANSI code page and cannot hold every name.
std::vector<std::string> process_arguments(int argc, char** argv);

// Makes standard input, output and error carry bytes unchanged: Windows
// otherwise turns "\n" into "\r\n" and stops reading at Ctrl+Z, and shows
// UTF-8 on the console as the ANSI code page. Nothing to do on Linux.
void use_binary_standard_streams();

// Whether standard error is a terminal (a console window on Windows), where
// a progress line may be rewritten in place.
bool stderr_is_terminal();

// For a command-line mode of the windowed program: Windows starts a
// windowed program without a console, so it joins the console of the
// program that started it (if any) and sends there the standard streams it
// was not handed (pipes and files it was handed stay). Ctrl+C in that
// console then reaches it too. Nothing to do on Linux.
void attach_parent_console();

// Tells the user about a failure that ends the program: one line on
// standard error; on Windows, when the program has no error stream (a
// windowed program started from Explorer or a shortcut), a message box
// instead, so that the failure is not lost.
void report_failure(std::string_view text);

// Fills `out` from the system's random source; ends the process if it fails.
void random_bytes(std::span<unsigned char> out);
// `bytes` random bytes (at most 32) as lower-case hexadecimal, twice as many
// characters: noise for names no one else picks.
std::string random_hex(std::size_t bytes);

// ---- Digests -------------------------------------------------------------------

enum class DigestKind { Md5, Sha1, Sha256 };

// A running digest of one kind (Linux: OpenSSL; Windows: the system's
// cryptography API). The system refusing to hash ends the process: there
// is no sensible way on.
class Hasher {
 public:
  static std::unique_ptr<Hasher> start(DigestKind kind);
  virtual ~Hasher() = default;
  virtual void update(std::span<const unsigned char> bytes) = 0;
  // The digest's bytes; the object is spent afterwards.
  virtual std::vector<unsigned char> finish() = 0;
};

// ---- File metadata, attributes and times ------------------------------------

// Whether `error` says that a target name is already taken (as
// rename_no_replace reports an occupied target).
bool is_name_taken(const IoError& error);

// What sorting by date or size reads of a file.
struct FileStat {
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// Size and last-modification time of `path`, following links.
IoResult<FileStat> stat_following_links(const fs::path& path);

// Reads `path` from its start to its end in pieces of at most `piece_size`
// bytes and hands each piece to `consume`, in order; only one piece is held
// in memory whatever the file's size. Fails with the first open or read
// error (a folder fails when it is read).
IoResult<void> read_in_pieces(const fs::path& path, std::size_t piece_size,
                              const std::function<void(std::span<const unsigned char>)>& consume);

enum class AttributeChange { Clear, Set };

// Sets or clears the read-only attribute and keeps every other attribute.
// Linux: setting removes every write permission bit; clearing gives the
// owner write permission back.
IoResult<void> set_read_only(const fs::path& path, AttributeChange change);

// What a file-operation run can change of a file, as it is now.
struct FileAttributes {
  bool read_only = false;      // Linux: the owner has no write permission
  std::optional<bool> hidden;  // nothing where the system has no such attribute
  std::chrono::system_clock::time_point modified;
  // Nothing where the system cannot change it (can_change is false).
  std::optional<std::chrono::system_clock::time_point> created;
};

// The attributes and times of `path`, following links.
IoResult<FileAttributes> read_attributes(const fs::path& path);

// File properties that not every platform can change.
enum class FileFeature { HiddenAttribute, CreationTime };

// Whether this platform can change `feature` of a file (Linux: neither;
// Windows: both).
bool can_change(FileFeature feature);

// Sets or clears the hidden attribute, keeping every other attribute. Fails
// with ENOTSUP where can_change(FileFeature::HiddenAttribute) is false.
IoResult<void> set_hidden(const fs::path& path, AttributeChange change);

// Sets the last-modification time of `path` (following links) and keeps its
// last-access time.
IoResult<void> set_modification_time(const fs::path& path,
                                     std::chrono::system_clock::time_point when);

// Sets the creation time of `path`. Fails with ENOTSUP where
// can_change(FileFeature::CreationTime) is false.
IoResult<void> set_creation_time(const fs::path& path, std::chrono::system_clock::time_point when);

// A date and a time of day as a clock on the wall shows them, with no zone.
struct WallClockTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The instant at which this computer's local clock shows `local`; nullopt
// when the local zone skips that time (a change to summer time) or the
// instant cannot be represented.
std::optional<std::chrono::system_clock::time_point> local_to_utc(const WallClockTime& local);

// What this computer's local clock showed at `when`; nullopt when the
// instant cannot be represented.
std::optional<WallClockTime> utc_to_local(std::chrono::system_clock::time_point when);

// ---- Folder watches and start with the system -------------------------------

// Announces the entries added directly inside one folder: created there, or
// moved in from another folder. Renames inside the folder, changes,
// removals and anything inside subfolders are not reported.
// (Windows: ReadDirectoryChangesW, FILE_ACTION_ADDED. Linux: inotify
// IN_CREATE, and IN_MOVED_TO without a matching IN_MOVED_FROM of the same
// folder.)
//
//   auto watch = FolderWatch::open(dir);               // on the starting thread
//   while (auto added = (*watch)->wait_for_added()) {  // on the watching thread
//     for (const fs::path& path : *added) announce(path);
//   }
//   (*watch)->cancel();                                // from anywhere; then join
//
// wait_for_changes() also reports when an added file is complete ("settled"),
// so that a file still being written is not read half-way. Linux: the file
// was closed after writing (IN_CLOSE_WRITE), or it was moved in whole.
// Windows: its size and modification time have not changed for
// kSettleInterval and it can be opened with no sharing at all (CreateFileW
// with share mode 0), which fails while any writer still has it open.
//
// The system keeps a queue of changes of bounded length (Linux:
// fs.inotify.max_queued_events; Windows: the read's buffer). When it
// overflows, changes are lost: the wait that learns of it says so
// ("overflowed"), and the watch lists the folder again. The entries found
// there that the watch did not know of are reported as added, once, and
// settle when their size and modification time have not changed for
// kSettleInterval (or, on Linux, when their writer closes them). The watch
// knows the folder's names from its events, so what it keeps is bounded by
// the folder's size, however long it watches.

// What one wait saw: entries added (as wait_for_added reports them) and
// entries added earlier or now that are complete. Each added entry is
// reported settled at most once; one removed or renamed before it settles
// never is. `overflowed`: the system lost changes before this wait, and the
// entries found by listing the folder again are among `added`.
struct FolderChanges {
  std::vector<fs::path> added;
  std::vector<fs::path> settled;
  bool overflowed = false;
  bool empty() const { return added.empty() && settled.empty() && !overflowed; }
};

// How long a file must stay unchanged to count as settled where the system
// does not say when a writer closed it (Windows).
inline constexpr std::chrono::milliseconds kSettleInterval{1000};

class FolderWatch {
 public:
  // Starts watching `dir` at once, so that nothing added after the call is
  // missed. A folder that cannot be watched (missing, not a folder) gives a
  // watch that never reports anything but can still be cancelled. Fails only
  // when the system cannot give the watch its means of cancellation.
  static IoResult<std::unique_ptr<FolderWatch>> open(const fs::path& dir);

  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  // Blocks until entries are added, then yields their full paths (the
  // folder as given, joined with each name) in the order the system
  // reported them. Nullopt once cancel() has been called. One thread only.
  std::optional<std::vector<fs::path>> wait_for_added();

  // Blocks until something is added or settles, or `timeout` has passed
  // (nullopt: no limit), then yields what was seen, possibly nothing.
  // Nullopt once cancel() has been called. One thread only; do not mix with
  // wait_for_added(), which drops what settles.
  std::optional<FolderChanges> wait_for_changes(std::optional<std::chrono::milliseconds> timeout);

  // Ends the watch: a waiting or later wait_for_added() yields nullopt. May
  // be called from any thread, more than once.
  void cancel();

  // For tests: the changes the system reports next are dropped, as when its
  // queue overflows, and the wait that reads them reports the overflow. May
  // be called from any thread.
  void lose_changes_for_test();

  struct Impl;

 private:
  explicit FolderWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// The names a folder watch believes its folder holds, kept up from its
// events, so that after an overflow a new listing tells what came unseen.
// Each name is kept as a 64-bit digest of it (some 40 bytes a name, for a
// folder of any size). For the systems' watches.
class FolderNames {
 public:
  // Lists `dir` now; a folder that cannot be listed holds nothing.
  void reset(const fs::path& dir);
  // Whether `name` was not known; it is known afterwards.
  bool add(const std::string& name);
  void remove(const std::string& name);
  // Lists `dir` again and returns, in listing order, the names there that
  // were not known; the listing is what is known afterwards.
  std::vector<std::string> rescan(const fs::path& dir);

 private:
  std::unordered_set<std::uint64_t> m_names;
};

// A file that came unseen and has not settled: what it looked like when last
// looked at, and since when it has looked so. For the systems' watches.
struct UnseenFile {
  std::string name;
  std::optional<FileStat> last;
  std::chrono::steady_clock::time_point unchanged_since;
};

// Whether `file` in `dir` has not changed for kSettleInterval by `now`;
// updates what was last seen. False while it is gone.
bool unchanged_long_enough(const fs::path& dir, UnseenFile& file,
                           std::chrono::steady_clock::time_point now);

// Start with the system: an entry that starts `executable`, without
// arguments, when the user logs on. Failures carry the whole text the user
// sees (the message kind of the command's error).
//
// Linux: the XDG autostart entry $XDG_CONFIG_HOME/autostart/Parvex.desktop
// (~/.config when the variable is unset or not absolute) whose Exec line is
// the quoted path; failures are the system's error text.
//
// Windows: the value "Parvex" of the key
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, type REG_SZ, data
// "\"{path}\"", written and removed
// with the registry API (no console window, no reg.exe). Failures:
// "写入注册表失败: {}" and "删除注册表失败: {}" with the system's error text.
// Removing an entry that is not there is success on every system.
std::expected<void, std::string> register_autostart(const fs::path& executable);
std::expected<void, std::string> unregister_autostart();
// Whether the entry exists, is in effect and starts `executable`.
bool autostart_starts(const fs::path& executable);

// ---- Processors and fonts ---------------------------------------------------

// How many logical processors this process may run on (Linux: the CPUs of
// its affinity mask, else std::thread::hardware_concurrency; Windows:
// GetActiveProcessorCount). Nothing when the system does not say.
std::optional<unsigned> logical_processors();

// A font file, and the face within it (a collection, .ttc, holds several).
struct FontFile {
  fs::path path;
  int face_index = 0;
};

// The installed font of the family `family` (case-insensitive, e.g. "DejaVu
// Sans"). An empty name asks for the default of text watermarks, a sans
// serif that covers Chinese as well as Latin script: on Linux fontconfig's
// match for sans-serif in zh-CN, on Windows Microsoft YaHei, else Segoe UI.
// Nothing when no installed font has that family.
std::optional<FontFile> find_font(std::string_view family);

// ---- Starting programs, and one copy per data folder ------------------------

// Opens a web or mail address with the user's default program (Linux:
// xdg-open, started without a shell; Windows: ShellExecuteW). Only
// "http://", "https://" and "mailto:" addresses are handed on.
IoResult<void> open_address(std::string_view address);

// Replaces this process with a new run of the executable file (as it is on
// disk now, so an installed update starts) with the given arguments. Returns
// only on failure.
IoError restart_process(std::span<const std::string_view> args);

// Makes sure only one copy of the program runs per user and data folder.
//
//   auto instance = SingleInstance::claim(data_dir);
//   if (!instance) ... error
//   if (!(*instance)->is_first()) { (*instance)->notify_first("show"); exit(0); }
//   (*instance)->listen([](std::string message) { ... });   // on a thread of its own
//   ...
//   (*instance)->stop_listening();
//
// The claim is held until the object is destroyed: on Linux an exclusive
// lock on "parvex.lock" in the data folder, on Windows a named mutex
// derived from the folder. The first copy also listens on a local channel
// named after the folder, which accepts only the same user.
class SingleInstance {
 public:
  static IoResult<std::unique_ptr<SingleInstance>> claim(const fs::path& data_dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Whether this copy holds the claim (and can hear later copies).
  bool is_first() const;
  // First copy: calls `on_message` with each message a later copy sends
  // ("show"), on a thread of its own, until stop_listening() or the end of
  // the object. Messages from another user never arrive. Does nothing in a
  // second copy, or when the channel could not be opened.
  void listen(std::function<void(std::string message)> on_message);
  // Ends listening; once this returns, `on_message` is not called again.
  void stop_listening();
  // Second copy: sends a short message to the first copy.
  IoResult<void> notify_first(std::string_view message);
  // Sends a short message to the copy that holds the claim for `data_dir`,
  // without claiming anything: fails when no copy holds it.
  static IoResult<void> notify(const fs::path& data_dir, std::string_view message);

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// ---- Replacing the program --------------------------------------------------

// This system and processor as the update feed names them
// ("linux-x86_64", "windows-x86_64").
std::string_view update_platform_key();

// Replaces the existing regular file `path` with `bytes` as
// write_file_replacing() does (a temporary file in the same folder, flushed,
// renamed over `path`), but the new file gets the permission bits of the one
// it replaces, so a program stays executable. Fails without touching `path`
// when it is missing or not a regular file (a link is not followed).
IoResult<void> replace_file_keeping_mode(const fs::path& path, std::string_view bytes);

// Puts `bytes` in place of the running program `executable`, so that its
// next start runs them. Linux: replace_file_keeping_mode(). Windows, where
// a running program's file cannot be replaced: the program's file is renamed
// aside to "<name>.old" (an older one there is removed first) and the new
// file moved in; when a step fails the old file is put back and nothing
// else is left behind.
IoResult<void> replace_running_program(const fs::path& executable, std::string_view bytes);

// Removes the "<name>.old" that replace_running_program() left beside
// `executable` once no copy of it runs any more. Quietly does nothing when
// it is not there or still in use. Nothing to do on Linux.
void remove_replaced_program(const fs::path& executable);

// ---- Stop signals and socket options ----------------------------------------

// Why StopSignals::wait() returned.
enum class StopCause { Signal, Woken };

// While the object lives, SIGINT and SIGTERM (Ctrl+C, `kill`) no longer end
// the process: they wake the thread waiting in wait(), which can then stop
// cleanly. Only one may exist at a time; the default handling comes back
// when it is destroyed.
//
//   auto stop = StopSignals::install();
//   if (!stop) ... error
//   StopCause cause = (*stop)->wait();   // another thread may call wake()
class StopSignals {
 public:
  static IoResult<std::unique_ptr<StopSignals>> install();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until SIGINT or SIGTERM arrives or wake() is called; a signal or
  // a wake-up that came before the call counts.
  StopCause wait();
  // Makes wait() return StopCause::Woken; safe from any thread.
  void wake();
  // Keeps SIGINT and SIGTERM away from the calling thread and the threads
  // it starts later, so that they reach a thread that handles them at once
  // (under ThreadSanitizer a handler waits until a blocking accept returns).
  static void keep_from_this_thread();

 private:
  struct State;
  explicit StopSignals(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// Lets a listening socket take a port that closed connections still hold
// (a server started again at once on the same port) but never one that
// another socket listens on (Linux: SO_REUSEADDR without SO_REUSEPORT;
// Windows: SO_EXCLUSIVEADDRUSE). `socket` is passed exactly as a server
// library hands it to its socket-options hook, without a cast: each system
// defines this for its own socket type only (a descriptor on Linux, a
// SOCKET on Windows), so a socket of any other type fails to link instead
// of being converted.
template <class Socket>
void allow_port_reuse(Socket socket);

}  // namespace parvex_lib::platform
