// The Windows folder watch: ReadDirectoryChangesW on one folder, overlapped,
// so that a cancellation event ends the wait at once.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

using windows::Handle;

namespace {

using Clock = std::chrono::steady_clock;

// How often files still being written are looked at again.
constexpr std::chrono::milliseconds kSettlePoll{250};

// How many added files still being written are followed at once.
constexpr std::size_t kFollowedWrites = 4096;

// A file added and not yet complete: what it looked like when last seen
// and since when it has looked so.
struct Unsettled {
  fs::path path;
  ULONGLONG size = 0;
  FILETIME modified{};
  Clock::time_point unchanged_since;
};

// The size and modification time of `path`; false when it is gone.
bool read_size_and_time(const fs::path& path, ULONGLONG& size, FILETIME& modified) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(windows::system_path(path).c_str(), GetFileExInfoStandard, &data))
    return false;
  size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  modified = data.ftLastWriteTime;
  return true;
}

// Whether nobody else has `path` open: opening it with no sharing fails
// while a writer (or any reader) still holds it.
bool can_open_alone(const fs::path& path) {
  HANDLE file = CreateFileW(windows::system_path(path).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(file);
  return true;
}

bool same_time(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Whether `file` is complete now; false while it changes or is held open.
// Updates what was last seen.
bool has_settled(Unsettled& file, Clock::time_point now) {
  ULONGLONG size = 0;
  FILETIME modified{};
  if (!read_size_and_time(file.path, size, modified))
    return false;
  if (size != file.size || !same_time(modified, file.modified)) {
    file.size = size;
    file.modified = modified;
    file.unchanged_since = now;
    return false;
  }
  return now - file.unchanged_since >= kSettleInterval && can_open_alone(file.path);
}

}  // namespace

struct FolderWatch::Impl {
  fs::path dir;
  Handle folder;     // invalid when the folder could not be watched
  Handle cancelled;  // manual-reset: once set, every wait ends
  Handle read_done;  // the overlapped read's completion
  OVERLAPPED overlapped{};
  bool reading = false;
  // DWORD-aligned, as the call requires.
  std::vector<DWORD> buffer = std::vector<DWORD>(16 * 1024);
  std::vector<Unsettled> unsettled;
  FolderNames names;
  std::atomic<bool> lose_next{false};

  // Follows `path` until it settles; at most `limit` files are followed.
  void follow(const fs::path& path, std::size_t limit = kFollowedWrites) {
    if (unsettled.size() >= limit)
      return;
    Unsettled file{path, 0, {}, Clock::now()};
    read_size_and_time(path, file.size, file.modified);
    unsettled.push_back(std::move(file));
  }

  // Moves the followed files that are complete to `settled`, and forgets
  // those that have gone.
  void collect_settled(std::vector<fs::path>& settled) {
    const auto now = Clock::now();
    std::erase_if(unsettled, [&](Unsettled& file) {
      std::error_code ec;
      if (!fs::exists(file.path, ec))
        return true;
      if (!has_settled(file, now))
        return false;
      settled.push_back(file.path);
      return true;
    });
  }

  // How long the next wait may last: followed files are looked at again
  // soon.
  DWORD wait_ms(std::optional<std::chrono::milliseconds> timeout) const {
    auto limit = timeout.value_or(std::chrono::milliseconds::max());
    if (!unsettled.empty())
      limit = std::min(limit, kSettlePoll);
    if (limit == std::chrono::milliseconds::max())
      return INFINITE;
    return static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1));
  }

  ~Impl() {
    if (reading) {
      CancelIoEx(folder.get(), &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(folder.get(), &overlapped, &ignored, TRUE);
    }
  }

  // Asks for the next batch of changes; the system queues changes from
  // the first call on, so nothing after open() is missed.
  void start_read() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = read_done.get();
    reading = ReadDirectoryChangesW(
        folder.get(), buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME, nullptr, &overlapped, nullptr);
    if (!reading)
      folder.reset();
  }

  // Entries added to the folder: created in it, or moved in from another
  // folder (which the system also reports as added). A rename inside the
  // folder is reported as old and new name, and is not an addition. One
  // that a listing after an overflow found already is not new.
  void take_records(DWORD length, std::vector<fs::path>& added) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (DWORD at = 0; length > 0 && at < length;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
      std::wstring_view wide(record->FileName, record->FileNameLength / sizeof(wchar_t));
      const std::string name = path_to_utf8(fs::path(std::wstring(wide)));
      if (record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_RENAMED_NEW_NAME) {
        if (names.add(name) && record->Action == FILE_ACTION_ADDED)
          added.push_back(dir / path_from_utf8(name));
      } else if (record->Action == FILE_ACTION_REMOVED ||
                 record->Action == FILE_ACTION_RENAMED_OLD_NAME) {
        names.remove(name);
      }
      if (record->NextEntryOffset == 0)
        break;
      at += record->NextEntryOffset;
    }
  }

  // The system lost changes: what was added meanwhile is found by listing
  // the folder. Those files are followed however many they are: they are
  // entries of the folder.
  void recover(FolderChanges& changes) {
    changes.overflowed = true;
    for (const std::string& name : names.rescan(dir)) {
      changes.added.push_back(dir / path_from_utf8(name));
      follow(changes.added.back(), SIZE_MAX);
    }
  }
};

IoResult<std::unique_ptr<FolderWatch>> FolderWatch::open(const fs::path& dir) {
  auto impl = std::make_unique<Impl>();
  impl->dir = dir;
  impl->cancelled = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  impl->read_done = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl->cancelled.valid() || !impl->read_done.valid())
    return std::unexpected(windows::last_error());
  auto folder = windows::open_existing(dir, FILE_LIST_DIRECTORY,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
  if (folder) {
    impl->names.reset(dir);
    impl->folder = std::move(*folder);
    impl->start_read();
  }
  return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(impl)));
}

FolderWatch::FolderWatch(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

FolderWatch::~FolderWatch() = default;

std::optional<FolderChanges> FolderWatch::wait_for_changes(
    std::optional<std::chrono::milliseconds> timeout) {
  Impl& w = *m_impl;
  FolderChanges changes;
  if (!w.reading) {
    // An unwatched folder only waits for the cancellation.
    if (WaitForSingleObject(w.cancelled.get(), w.wait_ms(timeout)) == WAIT_OBJECT_0)
      return std::nullopt;
    w.collect_settled(changes.settled);
    return changes;
  }
  HANDLE waits[2] = {w.cancelled.get(), w.read_done.get()};
  DWORD which = WaitForMultipleObjects(2, waits, FALSE, w.wait_ms(timeout));
  if (which == WAIT_TIMEOUT) {
    w.collect_settled(changes.settled);
    return changes;
  }
  if (which != WAIT_OBJECT_0 + 1)
    return std::nullopt;
  DWORD length = 0;
  w.reading = false;
  bool read = GetOverlappedResult(w.folder.get(), &w.overlapped, &length, FALSE);
  if (!read && GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
    // The folder went away, or its handle broke: wait for the
    // cancellation alone rather than spin.
    w.folder.reset();
    return changes;
  }
  // A length of 0 (or ERROR_NOTIFY_ENUM_DIR) means the system's buffer
  // overflowed and its changes are lost: the folder is listed again.
  if (!read || length == 0 || w.lose_next.exchange(false)) {
    w.recover(changes);
  } else {
    w.take_records(length, changes.added);
    for (const fs::path& path : changes.added)
      w.follow(path);
  }
  ResetEvent(w.read_done.get());
  w.start_read();
  w.collect_settled(changes.settled);
  return changes;
}

void FolderWatch::cancel() {
  SetEvent(m_impl->cancelled.get());
}

void FolderWatch::lose_changes_for_test() {
  m_impl->lose_next = true;
}

}  // namespace parvex_lib::platform
