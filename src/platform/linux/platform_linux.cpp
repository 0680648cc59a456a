// The Linux side of the platform seam.

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/platform.hpp"

namespace parvex_lib::platform {

std::string IoError::display() const {
  return message + " (os error " + std::to_string(code) + ")";
}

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

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string path_to_utf8(const fs::path& path) { return lossy_utf8(path.native()); }

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if (b0 == 0xE0 && byte(1) < 0xA0) return 0;
  if (b0 == 0xED && byte(1) > 0x9F) return 0;
  if (b0 == 0xF0 && byte(1) < 0x90) return 0;
  if (b0 == 0xF4 && byte(1) > 0x8F) return 0;
  return len;
}

}  // namespace

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t len = utf8_sequence_length(text);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      len = 1;
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = utf8_sequence_length(text);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

// Read once: after an update has replaced the file, the link names the old
// file as "(deleted)", while the path of the new one is still wanted.
std::optional<fs::path> executable_path() {
  static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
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

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

IoResult<void> set_env(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) return std::unexpected(io_error_from_errno(errno));
  return {};
}

IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return std::unexpected(io_error_from_errno(err));
  // The file system cannot rename without replacing: a hard link fails when
  // the target exists, so link and unlink give the same guarantee for files.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(io_error_from_errno(errno));
  if (::unlink(from.c_str()) != 0) {
    int unlink_err = errno;
    ::unlink(to.c_str());
    return std::unexpected(io_error_from_errno(unlink_err));
  }
  return {};
}

IoResult<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(io_error_from_errno(errno));
  return {};
}

IoResult<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  std::string out;
  std::array<char, 65536> buf;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(io_error_from_errno(err));
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error_from_errno(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

IoResult<void> write_file_replacing(const fs::path& path, std::string_view bytes) {
  fs::path dir = path.parent_path();
  std::string pattern = (dir.empty() ? fs::path(".") : dir) / ("." + path.filename().native() + ".XXXXXX");
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  auto fail = [&](IoError e) -> IoResult<void> {
    ::close(fd);
    ::unlink(pattern.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto written = write_all(fd, bytes); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(io_error_from_errno(errno));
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

IoResult<void> create_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error_from(ec));
  return {};
}

bool exists_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

EntryKind kind_of(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::not_found: return EntryKind::Missing;
    case fs::file_type::regular: return EntryKind::File;
    case fs::file_type::directory: return EntryKind::Folder;
    default: return EntryKind::Other;
  }
}

}  // namespace

EntryKind entry_kind(const fs::path& path, Links links) {
  std::error_code ec;
  fs::file_status status =
      links == Links::Follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) return EntryKind::Other;
  return kind_of(status);
}

IoResult<std::vector<FolderEntry>> list_folder(const fs::path& folder, Links links) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(io_error_from(ec));
  std::vector<FolderEntry> entries;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    fs::file_status status =
        links == Links::Follow ? it->status(status_ec) : it->symlink_status(status_ec);
    EntryKind kind = status_ec ? EntryKind::Other : kind_of(status);
    entries.push_back(FolderEntry{it->path(), path_to_utf8(it->path().filename()), kind});
  }
  return entries;
}

bool same_entry(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

void random_bytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Without randomness no identifier can be made; this is a broken invariant.
      std::fputs("the system's random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace parvex_lib::platform
