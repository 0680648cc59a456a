// The Windows folder watch: ReadDirectoryChangesW on one folder, overlapped,
// so that a cancellation event ends the wait at once.

#include <vector>

#include "platform/windows/windows_util.hpp"

namespace parvex_lib::platform {

using windows::Handle;

struct FolderWatch::Impl {
  fs::path dir;
  Handle folder;     // invalid when the folder could not be watched
  Handle cancelled;  // manual-reset: once set, every wait ends
  Handle read_done;  // the overlapped read's completion
  OVERLAPPED overlapped{};
  bool reading = false;
  // DWORD-aligned, as the call requires.
  std::vector<DWORD> buffer = std::vector<DWORD>(16 * 1024);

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
  // folder is reported as old and new name, and is not an addition.
  void take_records(DWORD length, std::vector<fs::path>& added) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (DWORD at = 0; length > 0 && at < length;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
      if (record->Action == FILE_ACTION_ADDED) {
        std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
        added.push_back(dir / fs::path(std::wstring(name)));
      }
      if (record->NextEntryOffset == 0)
        break;
      at += record->NextEntryOffset;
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
    impl->folder = std::move(*folder);
    impl->start_read();
  }
  return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(impl)));
}

FolderWatch::FolderWatch(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

FolderWatch::~FolderWatch() = default;

std::optional<std::vector<fs::path>> FolderWatch::wait_for_added() {
  Impl& w = *m_impl;
  std::vector<fs::path> added;
  while (added.empty()) {
    if (!w.reading) {
      // An unwatched folder only waits for the cancellation.
      WaitForSingleObject(w.cancelled.get(), INFINITE);
      return std::nullopt;
    }
    HANDLE waits[2] = {w.cancelled.get(), w.read_done.get()};
    DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0 + 1)
      return std::nullopt;
    DWORD length = 0;
    w.reading = false;
    if (!GetOverlappedResult(w.folder.get(), &w.overlapped, &length, FALSE)) {
      // The folder went away, or its handle broke: wait for the
      // cancellation alone rather than spin.
      w.folder.reset();
      continue;
    }
    // A length of 0 means the system's queue overflowed; what was lost
    // cannot be recovered, and watching goes on.
    w.take_records(length, added);
    ResetEvent(w.read_done.get());
    w.start_read();
  }
  return added;
}

void FolderWatch::cancel() {
  SetEvent(m_impl->cancelled.get());
}

}  // namespace parvex_lib::platform
