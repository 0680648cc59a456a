// Writing, flushing and closing a file open for appending: the C library's
// stream does them alike on every system; each system opens it
// (open_for_append) with its own sharing and inheritance flags.

#include <cerrno>
#include <utility>

#include "platform/platform.hpp"

namespace parvex_lib::platform {

namespace {

IoError no_file() {
  return io_error_from_errno(EBADF);
}

}  // namespace

AppendFile::AppendFile(AppendFile&& other) noexcept
    : m_stream(std::exchange(other.m_stream, nullptr)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    m_stream = std::exchange(other.m_stream, nullptr);
  }
  return *this;
}

AppendFile::~AppendFile() {
  (void)close();
}

IoResult<void> AppendFile::write(std::string_view bytes) {
  if (m_stream == nullptr)
    return std::unexpected(no_file());
  if (std::fwrite(bytes.data(), 1, bytes.size(), m_stream) != bytes.size())
    return std::unexpected(io_error_from_errno(errno));
  return {};
}

IoResult<void> AppendFile::flush() {
  if (m_stream == nullptr)
    return std::unexpected(no_file());
  if (std::fflush(m_stream) != 0)
    return std::unexpected(io_error_from_errno(errno));
  return {};
}

IoResult<void> AppendFile::close() {
  if (m_stream == nullptr)
    return {};
  // fclose flushes first and closes the stream even when the flush fails.
  if (std::fclose(std::exchange(m_stream, nullptr)) != 0)
    return std::unexpected(io_error_from_errno(errno));
  return {};
}

}  // namespace parvex_lib::platform
