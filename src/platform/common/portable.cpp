// The parts of the platform seam that the C++ library and the C library
// give the same way on every system: UTF-8 checks, creating folders and
// local wall-clock time.

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/platform.hpp"

namespace parvex_lib::platform {

bool entry_exists(const fs::path& path) {
  return entry_kind(path, Links::Keep) != EntryKind::Missing;
}

std::string random_hex(std::size_t bytes) {
  std::array<unsigned char, 32> noise{};
  std::span<unsigned char> used(noise.data(), std::min(bytes, noise.size()));
  random_bytes(used);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : used) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string IoError::display() const {
  return message + " (os error " + std::to_string(code) + ")";
}

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80)
    return 1;
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || s.size() < len)
    return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80)
      return 0;
  }
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if (b0 == 0xE0 && byte(1) < 0xA0)
    return 0;
  if (b0 == 0xED && byte(1) > 0x9F)
    return 0;
  if (b0 == 0xF0 && byte(1) < 0x90)
    return 0;
  if (b0 == 0xF4 && byte(1) > 0x8F)
    return 0;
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
    if (len == 0)
      return false;
    text.remove_prefix(len);
  }
  return true;
}

IoResult<void> create_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected(io_error_from(ec));
  return {};
}

IoResult<void> remove_empty_folder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec)))
    return std::unexpected(
        io_error_from(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  // A folder that holds anything fails to go, which is what keeps it.
  fs::remove(dir, ec);
  if (ec)
    return std::unexpected(io_error_from(ec));
  return {};
}

IoResult<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec)
    return std::unexpected(io_error_from(ec));
  return {};
}

IoResult<void> create_hard_link(const fs::path& existing, const fs::path& link) {
  std::error_code ec;
  fs::create_hard_link(existing, link, ec);
  if (ec)
    return std::unexpected(io_error_from(ec));
  return {};
}

using std::chrono::system_clock;

std::optional<system_clock::time_point> local_to_utc(const WallClockTime& local) {
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;  // let the zone's rules decide
  errno = 0;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0)
    return std::nullopt;
  // mktime moves a time that the zone skips to a time that exists; such a
  // wall-clock time was never shown, so it has no instant.
  if (tm.tm_year != local.year - 1900 || tm.tm_mon != local.month - 1 || tm.tm_mday != local.day ||
      tm.tm_hour != local.hour || tm.tm_min != local.minute || tm.tm_sec != local.second)
    return std::nullopt;
  return system_clock::from_time_t(t);
}

std::optional<WallClockTime> utc_to_local(system_clock::time_point when) {
  // The C library's local-time conversion shares one buffer; one caller at
  // a time.
  static std::mutex mutex;
  std::time_t t = system_clock::to_time_t(when);
  std::lock_guard lock(mutex);
  const std::tm* tm = std::localtime(&t);
  if (tm == nullptr)
    return std::nullopt;
  return WallClockTime{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                       tm->tm_hour,        tm->tm_min,     tm->tm_sec};
}

}  // namespace parvex_lib::platform
