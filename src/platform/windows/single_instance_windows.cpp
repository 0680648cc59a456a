// One copy per data folder on Windows: a named mutex derived from the
// folder, and a named pipe, open to the same user only, on which the first
// copy hears the later ones.

#include "platform/windows/windows_util.hpp"

#include <sddl.h>

#include <array>
#include <thread>

namespace parvex_lib::platform {

using windows::Handle;
using windows::last_error;

namespace {

// The claim's name: one per data folder (letter case ignored, as the file
// system does). The mutex and the local channel carry it in their own
// namespaces.
std::wstring instance_name_for(const fs::path& data_dir) {
  std::wstring folder = fs::absolute(data_dir).lexically_normal().native();
  CharLowerBuffW(folder.data(), static_cast<DWORD>(folder.size()));
  std::string bytes = windows::narrow(folder);
  auto hasher = Hasher::start(DigestKind::Sha256);
  hasher->update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  std::vector<unsigned char> digest = hasher->finish();
  std::wstring name = L"com.kelm.parvex-";
  constexpr wchar_t kHex[] = L"0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name;
}

// A security descriptor that lets only the current user open the pipe.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
      return;
    Handle owned(token);
    std::array<unsigned char, 256> buffer{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer.data(), buffer.size(), &size))
      return;
    wchar_t* sid_text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text))
      return;
    std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid_text) + L")";
    LocalFree(sid_text);
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                         &m_descriptor, nullptr);
  }
  ~OwnerOnly() { LocalFree(m_descriptor); }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // Null when the descriptor could not be made: then no channel is opened.
  SECURITY_ATTRIBUTES* attributes() {
    if (m_descriptor == nullptr)
      return nullptr;
    m_attributes = SECURITY_ATTRIBUTES{sizeof m_attributes, m_descriptor, FALSE};
    return &m_attributes;
  }

 private:
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
  SECURITY_ATTRIBUTES m_attributes{};
};

// Waits for an overlapped call on `handle` to finish, or for `stop`. False
// when stopped (the call is cancelled then) or the call failed.
bool finish_overlapped(HANDLE handle, OVERLAPPED& overlapped, HANDLE stop, DWORD timeout_ms,
                       DWORD& transferred) {
  HANDLE waits[2] = {stop, overlapped.hEvent};
  DWORD which = WaitForMultipleObjects(2, waits, FALSE, timeout_ms);
  if (which != WAIT_OBJECT_0 + 1) {
    CancelIoEx(handle, &overlapped);
    GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(handle, &overlapped, &transferred, FALSE) != FALSE;
}

}  // namespace

// The claim's mutex, the first copy's pipe, and the listener thread with
// the event that ends it.
struct SingleInstance::State {
  Handle mutex;
  Handle pipe;
  Handle stop;
  std::wstring pipe_name;
  std::thread listener;

  // One message from a connected client ("show"); nothing when it sent
  // nothing within a second.
  std::optional<std::string> read_message() const {
    std::array<char, 64> buffer{};
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    DWORD got = 0;
    if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                  &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
      return std::nullopt;
    if (!finish_overlapped(pipe.get(), overlapped, stop.get(), 1000, got) || got == 0)
      return std::nullopt;
    return std::string(buffer.data(), got);
  }

  // The listener thread: waits for a client or the stop event.
  void serve(const std::function<void(std::string)>& on_message) const {
    Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (;;) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = connected.get();
      ResetEvent(connected.get());
      bool ready = ConnectNamedPipe(pipe.get(), &overlapped) != FALSE;
      DWORD error = GetLastError();
      DWORD ignored = 0;
      if (!ready && error == ERROR_IO_PENDING)
        ready = finish_overlapped(pipe.get(), overlapped, stop.get(), INFINITE, ignored);
      else if (!ready && (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA))
        ready = true;  // a client came before the call, and may have gone again
      if (WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0)
        return;
      if (ready) {
        if (auto message = read_message())
          on_message(std::move(*message));
      }
      DisconnectNamedPipe(pipe.get());
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : m_state(std::move(state)) {}

IoResult<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& data_dir) {
  if (auto made = platform::create_directories(data_dir); !made)
    return std::unexpected(made.error());
  auto state = std::make_unique<State>();
  std::wstring name = instance_name_for(data_dir);
  state->pipe_name = L"\\\\.\\pipe\\" + name;
  // Only this user may open the mutex and the pipe. Without the descriptor
  // the claim is still made; a second copy then only cannot bring this one
  // forward.
  OwnerOnly security;
  Handle mutex(CreateMutexW(security.attributes(), FALSE, (L"Local\\" + name).c_str()));
  DWORD error = GetLastError();
  if (!mutex.valid() && error != ERROR_ACCESS_DENIED)
    return std::unexpected(windows::error_from_code(error));
  // Another copy made it first (a mutex of another user is refused to us).
  if (!mutex.valid() || error == ERROR_ALREADY_EXISTS)
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
  state->mutex = std::move(mutex);
  // The first instance of the pipe is ours alone: no one can have made it
  // before us and listen in our place.
  if (SECURITY_ATTRIBUTES* attributes = security.attributes()) {
    state->pipe = Handle(CreateNamedPipeW(
        state->pipe_name.c_str(),
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64, 0,
        attributes));
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

SingleInstance::~SingleInstance() {
  stop_listening();
}

bool SingleInstance::is_first() const {
  return m_state->mutex.valid();
}

void SingleInstance::listen(std::function<void(std::string)> on_message) {
  if (!m_state->pipe.valid() || m_state->listener.joinable())
    return;
  m_state->stop = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!m_state->stop.valid())
    return;
  m_state->listener = std::thread(
      [state = m_state.get(), on_message = std::move(on_message)] { state->serve(on_message); });
}

void SingleInstance::stop_listening() {
  if (!m_state->listener.joinable())
    return;
  SetEvent(m_state->stop.get());
  m_state->listener.join();
  m_state->stop.reset();
}

namespace {

// Opens the first copy's pipe and writes `message`.
IoResult<void> send_to(const std::wstring& pipe_name, std::string_view message) {
  Handle pipe;
  for (int attempt = 0; attempt < 2 && !pipe.valid(); ++attempt) {
    pipe = Handle(
        CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // The first copy is talking to another caller; wait for its turn.
    if (!pipe.valid() && GetLastError() == ERROR_PIPE_BUSY)
      WaitNamedPipeW(pipe_name.c_str(), 2000);
  }
  if (!pipe.valid())
    return std::unexpected(last_error());
  return windows::write_whole(pipe.get(), message);
}

}  // namespace

IoResult<void> SingleInstance::notify_first(std::string_view message) {
  // The user started this copy, so it may bring a window to the front; it
  // hands that right to the first copy, which shows the window.
  AllowSetForegroundWindow(ASFW_ANY);
  return send_to(m_state->pipe_name, message);
}

IoResult<void> SingleInstance::notify(const fs::path& data_dir, std::string_view message) {
  return send_to(L"\\\\.\\pipe\\" + instance_name_for(data_dir), message);
}

}  // namespace parvex_lib::platform
