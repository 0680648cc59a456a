/*
 * Turns errors, random bytes, times and raw bytes into text, compares text by ASCII case, and ends
 * the process on a broken invariant. An error keeps its kind and bare text apart; the prefix is
 * joined on only for display. The functions share no mutable state of their own.
 */
#include "base/base.hpp"
#include <algorithm>

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"

namespace parvex_lib {

AppError::AppError(const platform::IoError& error)
    : m_kind(ErrorKind::Io), m_text(error.display()) {}

std::string AppError::display() const {
  switch (m_kind) {
    case ErrorKind::Config:
      return "配置错误: " + m_text;
    case ErrorKind::Rule:
      return "规则错误: " + m_text;
    case ErrorKind::Image:
      return "图片处理错误: " + m_text;
    case ErrorKind::FileOp:
      return "文件操作错误: " + m_text;
    case ErrorKind::Io:
      return "IO错误: " + m_text;
    case ErrorKind::Database:
      return "数据库错误: " + m_text;
    case ErrorKind::Message:
      return m_text;
  }
  // Reached only when the kind holds a value outside the enumerators; the text then goes out
  // without a prefix.
  return m_text;
}

void die(std::string_view why) {
  // A string_view need not end in a null byte, so its length bounds the print.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
  std::abort();
}

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  platform::random_bytes(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 plus 4 is the 36
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out.push_back('-');
    fmt::format_to(std::back_inserter(out), "{:02x}", b[i]);
  }
  return out;
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounds down before 1970 too: one second before the epoch gives 1969-12-31 23:59:59, not a
  // negative time.
  auto day = floor<days>(when);
  year_month_day ymd{day};
  hh_mm_ss time{floor<seconds>(when - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::string utc_timestamp() {
  return format_utc_timestamp(std::chrono::system_clock::now());
}

std::string base64_encode(std::string_view bytes) {
  // The length includes libsodium's terminating null: 3 bytes need 4 characters plus 1.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminator
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = ascii_lower(c);
  return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace parvex_lib
