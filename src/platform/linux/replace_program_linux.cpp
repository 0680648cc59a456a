// Replacing a program file on Linux with its permission bits kept, and this
// system's name in the update feed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/linux_util.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::platform {
namespace {

// A temporary file beside the target, removed again unless it was renamed
// into place.
class TempSibling {
 public:
  explicit TempSibling(const fs::path& target) {
    fs::path dir = target.parent_path();
    m_path = ((dir.empty() ? fs::path(".") : dir) / ("." + target.filename().native() + ".XXXXXX"))
                 .native();
    m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
  }
  TempSibling(const TempSibling&) = delete;
  TempSibling& operator=(const TempSibling&) = delete;
  ~TempSibling() {
    if (m_fd >= 0)
      ::close(m_fd);
    if (!m_renamed)
      ::unlink(m_path.c_str());
  }

  bool is_open() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  const std::string& path() const { return m_path; }

  IoResult<void> close() {
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
      return std::unexpected(io_error_from_errno(errno));
    return {};
  }
  void mark_renamed() { m_renamed = true; }

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_renamed = false;
};

IoResult<mode_t> permission_bits_of_regular_file(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(io_error_from_errno(errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(IoError{EINVAL, "not a regular file"});
  return st.st_mode & 07777;
}

// Makes the rename itself durable: the folder's entry is flushed too.
void sync_folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  int fd = ::open((dir.empty() ? fs::path(".") : dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string_view update_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

IoResult<void> replace_file_keeping_mode(const fs::path& path, std::string_view bytes) {
  auto mode = permission_bits_of_regular_file(path);
  if (!mode)
    return std::unexpected(mode.error());
  TempSibling temp(path);
  if (!temp.is_open())
    return std::unexpected(io_error_from_errno(errno));
  if (auto written = posix::write_all(temp.fd(), bytes); !written)
    return written;
  if (::fchmod(temp.fd(), *mode) != 0)
    return std::unexpected(io_error_from_errno(errno));
  if (::fsync(temp.fd()) != 0)
    return std::unexpected(io_error_from_errno(errno));
  if (auto closed = temp.close(); !closed)
    return closed;
  if (::rename(temp.path().c_str(), path.c_str()) != 0)
    return std::unexpected(io_error_from_errno(errno));
  temp.mark_renamed();
  sync_folder_of(path);
  return {};
}

// A running program's file can be replaced on Linux: the process keeps the
// old one open.
IoResult<void> replace_running_program(const fs::path& executable, std::string_view bytes) {
  return replace_file_keeping_mode(executable, bytes);
}

void remove_replaced_program(const fs::path&) {}

}  // namespace parvex_lib::platform
