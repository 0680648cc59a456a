// File metadata on Linux: size and times, permission bits as the read-only
// attribute, setting the modification time; and reading a file in pieces.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "platform/platform.hpp"

namespace parvex_lib::platform {

namespace {

using std::chrono::system_clock;

system_clock::time_point from_timespec(const timespec& ts) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

timespec to_timespec(system_clock::time_point when) {
  auto since_epoch = when.time_since_epoch();
  // Floor, so that an instant before 1970 keeps a nanosecond part in [0, 1 s).
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

// Closes a descriptor when the reader is done with it, on every path.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

IoResult<std::size_t> read_some(int fd, unsigned char* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return std::unexpected(io_error_from_errno(errno));
  }
}

}  // namespace

bool is_name_taken(const IoError& error) {
  return error.code == EEXIST;
}

IoResult<FileStat> stat_following_links(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(io_error_from_errno(errno));
  return FileStat{static_cast<std::uint64_t>(st.st_size), from_timespec(st.st_mtim)};
}

IoResult<void> read_in_pieces(const fs::path& path, std::size_t piece_size,
                              const std::function<void(std::span<const unsigned char>)>& consume) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(io_error_from_errno(errno));
  FdCloser closer{fd};
  // The kernel reads further ahead for a file announced as read in order.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(piece_size);
  while (true) {
    // Fill the whole piece where the file allows, so that every piece but
    // the last has the full size.
    std::size_t filled = 0;
    while (filled < piece_size) {
      auto n = read_some(fd, buffer.get() + filled, piece_size - filled);
      if (!n)
        return std::unexpected(n.error());
      if (*n == 0)
        break;
      filled += *n;
    }
    if (filled > 0)
      consume(std::span<const unsigned char>(buffer.get(), filled));
    if (filled < piece_size)
      return {};
  }
}

IoResult<void> set_read_only(const fs::path& path, AttributeChange change) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(io_error_from_errno(errno));
  mode_t mode = st.st_mode & 07777;
  mode_t wanted =
      change == AttributeChange::Set ? mode & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH} : mode | S_IWUSR;
  if (wanted == mode)
    return {};
  if (::chmod(path.c_str(), wanted) != 0)
    return std::unexpected(io_error_from_errno(errno));
  return {};
}

IoResult<FileAttributes> read_attributes(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(io_error_from_errno(errno));
  auto modified = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return FileAttributes{(st.st_mode & S_IWUSR) == 0, std::nullopt, modified, std::nullopt};
}

bool can_change(FileFeature) {
  return false;
}

IoResult<void> set_hidden(const fs::path&, AttributeChange) {
  // Linux file systems have no hidden attribute; a leading dot is part of
  // the name, and renaming is not what the caller asked for.
  return std::unexpected(io_error_from_errno(ENOTSUP));
}

IoResult<void> set_modification_time(const fs::path& path, system_clock::time_point when) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = to_timespec(when);
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    return std::unexpected(io_error_from_errno(errno));
  return {};
}

IoResult<void> set_creation_time(const fs::path&, system_clock::time_point) {
  // statx reports a birth time on some file systems, but no call sets it.
  return std::unexpected(io_error_from_errno(ENOTSUP));
}

}  // namespace parvex_lib::platform
