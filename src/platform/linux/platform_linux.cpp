// The Linux side of the platform seam.

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/linux/linux_util.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::platform {

IoError io_error_from_errno(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be `buf`.
  const char* text = strerror_r(code, buf, sizeof buf);
  return IoError{code, text};
}

IoError io_error_from(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return io_error_from_errno(ec.value());
  return IoError{ec.value(), ec.message()};
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::string(text));
}

std::string path_to_utf8(const fs::path& path) {
  return lossy_utf8(path.native());
}

// Read once: after an update has replaced the file, the link names the old
// file as "(deleted)", while the path of the new one is still wanted.
std::optional<fs::path> executable_path() {
  static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty())
      return std::nullopt;
    return p;
  }();
  return path;
}

IoResult<fs::path> user_data_root() {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (auto xdg = get_env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return fs::path(*xdg);
  if (auto home = get_env("HOME"); home && !home->empty())
    return fs::path(*home) / ".local" / "share";
  return std::unexpected(IoError{ENOENT, "could not determine the home directory"});
}

std::optional<fs::path> home_dir() {
  if (auto home = get_env("HOME"); home && !home->empty())
    return fs::path(*home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

IoResult<void> set_env(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0)
    return std::unexpected(io_error_from_errno(errno));
  return {};
}

IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS)
    return std::unexpected(io_error_from_errno(err));
  // The file system cannot rename without replacing: a hard link fails when
  // the target exists, so link and unlink give the same guarantee for files.
  if (::link(from.c_str(), to.c_str()) != 0)
    return std::unexpected(io_error_from_errno(errno));
  if (::unlink(from.c_str()) != 0) {
    int unlink_err = errno;
    ::unlink(to.c_str());
    return std::unexpected(io_error_from_errno(unlink_err));
  }
  return {};
}

IoResult<void> move_replacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(io_error_from_errno(errno));
  return {};
}

IoResult<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0)
    return std::unexpected(io_error_from_errno(errno));
  return {};
}

IoResult<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(io_error_from_errno(errno));
  // Read straight into the string, sized by the file's length (one byte
  // more, to see the end in the same pass); a file that grows meanwhile is
  // read to its end all the same.
  struct stat st {};
  std::size_t room = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size + 1 : 65536;
  std::string out;
  int err = 0;
  for (bool full = true; full && err == 0; room = out.size() * 2) {
    std::size_t have = out.size();
    out.resize_and_overwrite(room, [&](char* p, std::size_t n) {
      std::size_t got = have;
      while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR)
          continue;
        if (r < 0) {
          err = errno;
          break;
        }
        if (r == 0)
          break;
        got += static_cast<std::size_t>(r);
      }
      full = got == n;
      return got;
    });
  }
  ::close(fd);
  if (err != 0)
    return std::unexpected(io_error_from_errno(err));
  return out;
}

IoResult<void> posix::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(io_error_from_errno(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> write_file_replacing(const fs::path& path, std::string_view bytes) {
  fs::path dir = path.parent_path();
  std::string pattern =
      (dir.empty() ? fs::path(".") : dir) / ("." + path.filename().native() + ".XXXXXX");
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(io_error_from_errno(errno));
  auto fail = [&](IoError e) -> IoResult<void> {
    ::close(fd);
    ::unlink(pattern.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto written = posix::write_all(fd, bytes); !written)
    return fail(written.error());
  if (::fsync(fd) != 0)
    return fail(io_error_from_errno(errno));
  // mkostemp creates the file for its owner only; a settings file is an
  // ordinary file, readable as the user's umask allows.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(pattern.c_str());
    return std::unexpected(io_error_from_errno(err));
  }
  if (::rename(pattern.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(pattern.c_str());
    return std::unexpected(io_error_from_errno(err));
  }
  return {};
}

IoResult<void> write_file_replacing_through(const fs::path& path, const fs::path& temporary,
                                            std::string_view bytes) {
  // The mode a new file gets, as the user's umask allows.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected(io_error_from_errno(errno));
  auto fail = [&](int err) -> IoResult<void> {
    ::unlink(temporary.c_str());
    return std::unexpected(io_error_from_errno(err));
  };
  if (auto written = posix::write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(written.error());
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0)
    return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return fail(errno);
  return {};
}

IoResult<void> sync_folder(const fs::path& folder) {
  int fd =
      ::open((folder.empty() ? fs::path(".") : folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(io_error_from_errno(errno));
  int synced = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (synced != 0)
    return std::unexpected(io_error_from_errno(err));
  return {};
}

// The descriptor whose flock is the claim; closing it ends the claim.
struct FileLock::State {
  explicit State(int descriptor) : fd(descriptor) {}
  ~State() { ::close(fd); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  int fd;
};

IoResult<std::unique_ptr<FileLock>> FileLock::try_lock(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(io_error_from_errno(errno));
  // flock: a claim of the open file, so a second open in this process
  // conflicts too, and the system drops it when the process ends.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return std::unique_ptr<FileLock>();
    return std::unexpected(io_error_from_errno(err));
  }
  return std::unique_ptr<FileLock>(new FileLock(std::make_unique<State>(fd)));
}

FileLock::FileLock(std::unique_ptr<State> state) : m_state(std::move(state)) {}

FileLock::~FileLock() = default;

IoResult<AppendFile> open_for_append(const fs::path& path) {
  // "e": close on exec.
  std::FILE* file = std::fopen(path.c_str(), "abe");
  if (file == nullptr)
    return std::unexpected(io_error_from_errno(errno));
  return AppendFile(file);
}

bool exists_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void random_bytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // Without randomness no identifier can be made; this is a broken invariant.
      std::fputs("the system's random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void use_binary_standard_streams() {}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

void attach_parent_console() {}

void report_failure(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace parvex_lib::platform
