// The Windows side of the platform seam: text at the system's edge, errors,
// locations, environment, whole-file reads and writes, and randomness.

#include "platform/windows/windows_util.hpp"

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace parvex_lib::platform {

namespace windows {

// Measures first, then converts into a string of just that size. The length is passed explicitly,
// so no terminator is counted, and empty text returns early because the call treats a length of
// zero as an error. Two UTF-8 bytes C3 A9 give one wchar_t, 00E9.
std::wstring widen(std::string_view text) {
  if (text.empty())
    return {};
  int size = static_cast<int>(text.size());
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), needed);
  return out;
}

// The same two passes as widen, the other way: the single wchar_t 4E2D becomes the three bytes E4
// B8 AD.
std::string narrow(std::wstring_view text) {
  if (text.empty())
    return {};
  int size = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
  // Some systems copy a lone surrogate through as CESU bytes; the result
  // must be valid UTF-8 whatever the system did.
  return lossy_utf8(out);
}

// Gives the file calls a path they accept at any length. Text under 248 characters, or already in
// the long form, only has its slashes turned; longer text is made absolute and prefixed. If that
// fails, the plain text is returned and the file call that follows reports the error.
std::wstring system_path(const fs::path& path) {
  std::wstring text = path.native();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  // CreateDirectoryW's classic limit (MAX_PATH less room for an 8.3 name)
  // is the lowest of the file calls'.
  constexpr std::size_t kClassicLimit = 248;
  if (text.size() < kClassicLimit || text.starts_with(L"\\\\?\\"))
    return text;
  // The long form turns off the system's own clean-up of the path, so it
  // is made absolute and clean here first.
  DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (needed == 0)
    return text;
  // The measuring call counts the terminator, while the second returns the length without it. A
  // result not below the measured size means that the full path grew between the calls, so the
  // buffer does not hold it.
  std::wstring full(needed, L'\0');
  DWORD written = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed)
    return text;
  full.resize(written);
  // A network path needs its own prefix: \\server\share\x becomes \\?\UNC\server\share\x, with its
  // two leading backslashes dropped.
  if (full.starts_with(L"\\\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Keeps the code and adds the system's text for it. FormatMessageW allocates the buffer, which is
// copied before LocalFree releases it. A code without a text gives "system error" and the number.
IoError error_from_code(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  LocalFree(buffer);
  // The system's texts end with a full stop and a line break.
  while (!text.empty() && (std::iswspace(text.back()) || text.back() == L'.'))
    text.pop_back();
  std::string message = text.empty() ? "system error " + std::to_string(code) : narrow(text);
  return IoError{static_cast<int>(code), std::move(message)};
}

// Call this straight after the call that failed, since any system call in between may replace the
// thread's error code.
IoError last_error() {
  return error_from_code(GetLastError());
}

// Sharing read, write and delete means that an open handle here does not stop others from
// changing, renaming or removing the file. A missing file is an error and is not created.
IoResult<Handle> open_existing(const fs::path& path, DWORD access, DWORD flags) {
  Handle file(CreateFileW(system_path(path).c_str(), access,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, flags, nullptr));
  if (!file.valid())
    return std::unexpected(last_error());
  return file;
}

IoResult<void> write_whole(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB is
    // sent as 1, 1 and 0.5. Dropping just what was written lets a short write carry on from the
    // right byte. After a failure, part of the data may already be in the file.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), piece, &written, nullptr))
      return std::unexpected(last_error());
    bytes.remove_prefix(written);
  }
  return {};
}

namespace {

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

}  // namespace

FILETIME to_file_time(std::chrono::system_clock::time_point when) {
  // One second after 1970 gives 116444736000000000 + 10000000 ticks. Times before 1601 would be
  // negative, which a FILETIME cannot hold, so they become 0.
  auto ticks = std::chrono::floor<Ticks>(when.time_since_epoch()).count() + kTicksTo1970;
  auto value = static_cast<std::uint64_t>(std::max<std::int64_t>(ticks, 0));
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

// Joins the two halves and moves the origin to 1970. Earlier times come out negative, so the
// subtraction is done on signed numbers.
std::chrono::system_clock::time_point from_file_time(const FILETIME& time) {
  auto value = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  Ticks since_1970(static_cast<std::int64_t>(value) - kTicksTo1970);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
}

}  // namespace windows

using windows::Handle;
using windows::last_error;
using windows::system_path;
using windows::widen;

// The code here is an errno value, where error_from_code stores a Windows one. The same number can
// differ in meaning: 13 is EACCES here but ERROR_INVALID_DATA there.
IoError io_error_from_errno(int code) {
  return IoError{code, std::strerror(code)};
}

// The category decides how the number is read: system codes are Windows errors, generic ones are
// errno values, and others keep their category's own message.
IoError io_error_from(const std::error_code& ec) {
  if (ec.category() == std::system_category())
    return windows::error_from_code(static_cast<DWORD>(ec.value()));
  if (ec.category() == std::generic_category())
    return io_error_from_errno(ec.value());
  return IoError{ec.value(), ec.message()};
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(widen(text));
}

std::string path_to_utf8(const fs::path& path) {
  return windows::narrow(path.native());
}

// Read once, as on every system: the program file may be replaced later.
std::optional<fs::path> executable_path() {
  // The static runs the lookup at the first call and keeps its result, a failure included, for the
  // life of the process.
  static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0)
        return std::nullopt;
      // A path that does not fit is cut and the returned length equals the buffer size, so only a
      // smaller length proves it whole. The buffer doubles from 260 to 520, 1040 and so on.
      if (length < buffer.size()) {
        buffer.resize(length);
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
    if (buffer.starts_with(L"\\\\?\\"))
      buffer.erase(0, 4);
    return fs::path(buffer);
  }();
  return path;
}

IoResult<fs::path> user_data_root() {
  wchar_t* folder = nullptr;
  // KF_FLAG_CREATE makes the folder if it is not there yet. The returned buffer must be freed with
  // CoTaskMemFree whether the call succeeds or fails.
  HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(result)) {
    CoTaskMemFree(folder);
    // HRESULT_CODE keeps the low 16 bits, so 0x80070002 becomes 2, the plain code that
    // error_from_code can look up.
    return std::unexpected(windows::error_from_code(static_cast<DWORD>(HRESULT_CODE(result))));
  }
  fs::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

std::optional<fs::path> home_dir() {
  // The environment comes first, so a changed USERPROFILE moves the home folder. An empty value
  // counts as unset and falls through to the system's own record.
  if (auto profile = get_env("USERPROFILE"); profile && !profile->empty())
    return path_from_utf8(*profile);
  wchar_t* folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) {
    CoTaskMemFree(folder);
    return std::nullopt;
  }
  fs::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

std::optional<std::string> get_env(const char* name) {
  const wchar_t* value = _wgetenv(widen(name).c_str());
  if (value == nullptr)
    return std::nullopt;
  // The pointer leads into the C library's environment, which a later set_env may change, so the
  // value is copied out at once.
  return windows::narrow(value);
}

// An empty value removes the variable, as _wputenv_s defines it, so get_env then returns nothing
// rather than an empty string.
IoResult<void> set_env(const char* name, const std::string& value) {
  // The C library keeps its own copy of the environment; _wputenv_s sets
  // both it and the process's, so children and getenv agree.
  if (errno_t code = _wputenv_s(widen(name).c_str(), widen(value).c_str()); code != 0)
    return std::unexpected(io_error_from_errno(code));
  return {};
}

IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is an error, and
  // without MOVEFILE_COPY_ALLOWED nothing is copied across volumes.
  if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), 0))
    return std::unexpected(last_error());
  return {};
}

IoResult<void> move_replacing(const fs::path& from, const fs::path& to) {
  // Write-through holds the return back until the move has reached the disk. Without
  // MOVEFILE_COPY_ALLOWED, a move of a file to another volume fails.
  if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(last_error());
  return {};
}

IoResult<void> remove_file(const fs::path& path) {
  if (!DeleteFileW(system_path(path).c_str()))
    return std::unexpected(last_error());
  return {};
}

// Reads until a read gives zero bytes rather than trusting a size asked beforehand, so a file that
// grows meanwhile is still read to its end. On a failure the part already read is dropped.
IoResult<std::string> read_file(const fs::path& path) {
  auto file = windows::open_existing(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file)
    return std::unexpected(file.error());
  std::string out;
  std::array<char, 65536> buffer;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file->get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return std::unexpected(last_error());
    if (got == 0)
      return out;
    out.append(buffer.data(), got);
  }
}

namespace {

// A name for a temporary file beside `path` that no one else will pick.
fs::path temp_sibling_name(const fs::path& path) {
  // The temporary name stays in the target's own folder, so that the later move stays on one
  // volume and needs no copy. For a\b.txt it is a\.b.txt. followed by random hex digits; a bare
  // file name gets the folder "." in front.
  std::string hex = random_hex(6);
  std::wstring suffix = L"." + std::wstring(hex.begin(), hex.end());
  fs::path dir = path.parent_path();
  return (dir.empty() ? fs::path(L".") : dir) / (L"." + path.filename().native() + suffix);
}

}  // namespace

// One argument quoted so that the started program's command-line parser
// gives it back unchanged: backslashes count only before a quote.
std::wstring windows::quoted_argument(std::wstring_view arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, the run of backslashes is doubled and one more escapes the quote: one
    // backslash and a quote become three backslashes and a quote. Before another character the run
    // is copied as it is.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

namespace {

// Writes `bytes` to the new file `temp` with `attributes`, flushed to disk;
// on failure nothing is left.
IoResult<void> write_new_file(const fs::path& temp, std::string_view bytes, DWORD attributes) {
  std::wstring temp_name = system_path(temp);
  // CREATE_NEW refuses a name that exists, and that failure returns before the clean-up below is
  // reached, so the clean-up cannot delete someone else's file.
  Handle file(
      CreateFileW(temp_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
  if (!file.valid())
    return std::unexpected(last_error());
  auto fail = [&](IoError error) -> IoResult<void> {
    // The file is open without sharing, so it must be closed before it can be deleted.
    file.reset();
    DeleteFileW(temp_name.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = windows::write_whole(file.get(), bytes); !written)
    return fail(written.error());
  // The data must be on disk before move_over gives it the final name; otherwise a power cut could
  // leave that name on a file with missing contents.
  if (!FlushFileBuffers(file.get()))
    return fail(last_error());
  return {};
}

IoResult<void> move_over(const fs::path& temp, const fs::path& path) {
  std::wstring temp_name = system_path(temp);
  if (!MoveFileExW(temp_name.c_str(), system_path(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The error is taken before DeleteFileW, which could replace it with its own.
    IoError error = last_error();
    DeleteFileW(temp_name.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace

// On success the temporary file belongs to the caller, who has to move it into place or delete it.
IoResult<fs::path> windows::write_sibling(const fs::path& path, std::string_view bytes,
                                          DWORD attributes) {
  fs::path temp = temp_sibling_name(path);
  if (auto written = write_new_file(temp, bytes, attributes); !written)
    return std::unexpected(written.error());
  return temp;
}

// Readers find either the old contents or the new ones under `path`. A failed write or move leaves
// the old file in place and deletes the temporary one. The new file has the attributes given here,
// not those of the file it replaces.
IoResult<void> windows::replace_through_sibling(const fs::path& path, std::string_view bytes,
                                                DWORD attributes) {
  auto temp = write_sibling(path, bytes, attributes);
  if (!temp)
    return std::unexpected(temp.error());
  return move_over(*temp, path);
}

// Here the caller picks the temporary name. A file already there makes the write fail, and it has
// to be on the same volume as `path`, because move_over does not copy.
IoResult<void> write_file_replacing_through(const fs::path& path, const fs::path& temporary,
                                            std::string_view bytes) {
  if (auto written = write_new_file(temporary, bytes, FILE_ATTRIBUTE_NORMAL); !written)
    return written;
  return move_over(temporary, path);
}

IoResult<void> write_file_replacing(const fs::path& path, std::string_view bytes) {
  return windows::replace_through_sibling(path, bytes, FILE_ATTRIBUTE_NORMAL);
}

// Succeeds without doing anything; the replacing moves above already ask for write-through.
IoResult<void> sync_folder(const fs::path&) {
  return {};
}

// The open file whose lock is the claim; closing it ends the claim.
struct FileLock::State {
  explicit State(Handle handle) : file(std::move(handle)) {}
  Handle file;
};

// There are three outcomes: an error, a null pointer when someone else holds the lock, and a
// FileLock when the claim succeeded. The file is created if needed, and its contents are left
// alone.
IoResult<std::unique_ptr<FileLock>> FileLock::try_lock(const fs::path& path) {
  // Others may read and remove the file meanwhile; the lock is the claim.
  Handle file(CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid())
    return std::unexpected(last_error());
  OVERLAPPED whole{};
  // Offset zero with the largest length covers any size of file, even an empty one. Failing at
  // once, rather than waiting, is what lets a held lock be reported.
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole)) {
    DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return std::unique_ptr<FileLock>();
    return std::unexpected(windows::error_from_code(error));
  }
  return std::unique_ptr<FileLock>(new FileLock(std::make_unique<State>(std::move(file))));
}

FileLock::FileLock(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Defined here, where State is a complete type, as the unique_ptr needs to destroy it. Destroying
// it closes the file and so ends the claim.
FileLock::~FileLock() = default;

IoResult<AppendFile> open_for_append(const fs::path& path) {
  // "N": not inherited; _SH_DENYNO: others may read and write meanwhile.
  std::FILE* file = _wfsopen(system_path(path).c_str(), L"abN", _SH_DENYNO);
  if (file == nullptr)
    return std::unexpected(io_error_from_errno(errno));
  return AppendFile(file);
}

// Opening goes through links, so a dangling link counts as absent. So does anything that cannot be
// opened for another reason.
bool exists_following_links(const fs::path& path) {
  return windows::open_existing(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS).has_value();
}

void random_bytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // The call takes a 32-bit count, so the span is filled in pieces of at most 1 MiB. An empty
    // span asks for nothing.
    ULONG piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 20));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + filled, piece,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // Without randomness no identifier can be made; this is a broken invariant.
      std::fputs("the system's random source failed\n", stderr);
      std::abort();
    }
    filled += piece;
  }
}

std::vector<std::string> process_arguments(int, char**) {
  int count = 0;
  // The parameters are ignored because the narrow argv is in the system's code page and may have
  // lost characters. The wide command line is parsed again instead, and the loop starts at 1 to
  // skip the program's name. If parsing fails, the list is empty.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide != nullptr && i < count; ++i)
    args.push_back(windows::narrow(wide[i]));
  LocalFree(wide);
  return args;
}

bool stderr_is_terminal() {
  // A console answers GetConsoleMode; a pipe or a file does not.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void use_binary_standard_streams() {
  // In text mode the C library would turn \n into \r\n on output and treat a Ctrl+Z byte as the
  // end of input, which would damage binary data.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

namespace {

bool has_standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  // The system gives null when the process has no such handle and INVALID_HANDLE_VALUE when the
  // query fails.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void report_failure(std::string_view text) {
  intptr_t error_stream = _get_osfhandle(_fileno(stderr));
  // -1 is an invalid descriptor and -2 a stream tied to no output, as in a windowed program
  // started without a console. Text written there would be lost, so a message box shows it
  // instead.
  if (error_stream != -1 && error_stream != -2) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    return;
  }
  MessageBoxW(nullptr, windows::widen(text).c_str(), windows::widen("帕维克 Parvex").c_str(),
              MB_OK | MB_ICONERROR);
}

void attach_parent_console() {
  // Noted before attaching, since that can fill in the standard handles. A stream that was
  // redirected, say to a file, must keep its target; just the missing ones are opened on the
  // console below.
  bool had_input = has_standard_handle(STD_INPUT_HANDLE);
  bool had_output = has_standard_handle(STD_OUTPUT_HANDLE);
  bool had_error = has_standard_handle(STD_ERROR_HANDLE);
  // Fails when there is no such console, or this program has one already.
  if (!AttachConsole(ATTACH_PARENT_PROCESS))
    return;
  if (!had_input && std::freopen("CONIN$", "rb", stdin) == nullptr)
    return;
  if (!had_output && std::freopen("CONOUT$", "wb", stdout) == nullptr)
    return;
  if (!had_error && std::freopen("CONOUT$", "wb", stderr) == nullptr)
    return;
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace parvex_lib::platform
