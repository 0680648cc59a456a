/*
 * Follows a platform IoError upward through TRY, TRY_VOID and map_error, and checks the ASCII case
 * helpers at the end. One constant failure is fed to small functions that return different error
 * types, so the conversion happens where the macro leaves the function, and the tests compare the
 * kind, text and display that come out. A real failed read then shows that the constant has the
 * same form as an error from the system.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <expected>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"

namespace platform = parvex_lib::platform;
using parvex_lib::AppError;
using parvex_lib::AppResult;
using parvex_lib::ErrorKind;
using parvex_lib::map_error;
using parvex_test::TempDir;

namespace {

// The number and the message are stored apart; display joins them into "No such file or directory
// (os error 2)", the string the tests below compare with.
const platform::IoError kMissing{2, "No such file or directory"};

// Callers on the three layers an IoError travels through: a command body, a
// module whose error is a plain text, and one that reports another kind.
AppResult<int> next_in_app(platform::IoResult<int> r) {
  // Adding 1 shows that TRY handed back the plain value: 41 becomes 42, while an error leaves the
  // function before the addition.
  return TRY(std::move(r)) + 1;
}

AppResult<void> void_in_app(platform::IoResult<void> r) {
  TRY_VOID(std::move(r));
  return {};
}

std::expected<int, std::string> next_in_text(platform::IoResult<int> r) {
  return TRY(std::move(r)) + 1;
}

std::expected<void, std::string> void_in_text(platform::IoResult<void> r) {
  TRY_VOID(std::move(r));
  return {};
}

AppResult<int> next_in_database(platform::IoResult<int> r) {
  // map_error has to run inside TRY, so that TRY already sees an AppError of the database kind. A
  // bare IoError would become the Io kind instead, as in next_in_app.
  return TRY(map_error(std::move(r), AppError::database)) + 1;
}

// What AppError::io gives for the same failure, which every command body
// showed before IoError converted by itself.
void expect_io_kind(const AppError& error) {
  EXPECT_EQ(error.kind(), ErrorKind::Io);
  EXPECT_EQ(error.text(), "No such file or directory (os error 2)");
  EXPECT_EQ(error.display(), "IO错误: No such file or directory (os error 2)");
  EXPECT_EQ(error.display(), AppError::io(kMissing.display()).display());
}

TEST(ErrorConversion, IoErrorThroughTryBecomesTheIoKindWithTheSystemText) {
  auto value = next_in_app(std::unexpected(kMissing));
  ASSERT_FALSE(value);
  expect_io_kind(value.error());
  auto nothing = void_in_app(std::unexpected(kMissing));
  ASSERT_FALSE(nothing);
  expect_io_kind(nothing.error());
}

TEST(ErrorConversion, IoErrorThroughTryBecomesItsDisplayTextWhereErrorsAreText) {
  auto value = next_in_text(std::unexpected(kMissing));
  auto nothing = void_in_text(std::unexpected(kMissing));
  ASSERT_FALSE(value);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(value.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(nothing.error(), "No such file or directory (os error 2)");
}

TEST(ErrorConversion, SuccessPassesThroughEveryLayerUnchanged) {
  // value_or(0) turns an unexpected error into a plain mismatch of 0 against 42, without reading a
  // value that is not there.
  EXPECT_EQ(next_in_app(41).value_or(0), 42);
  EXPECT_TRUE(void_in_app({}));
  EXPECT_EQ(next_in_text(41).value_or(0), 42);
  EXPECT_TRUE(void_in_text({}));
  EXPECT_EQ(next_in_database(41).value_or(0), 42);
}

TEST(ErrorConversion, MapErrorGivesTheKindOfTheFactory) {
  struct Case {
    // The factory takes a string, so map_error must turn the IoError into its display text before
    // calling it; that is why each shown text below ends in "(os error 2)".
    AppError (*factory)(std::string);
    ErrorKind kind;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {AppError::database, ErrorKind::Database,
       "数据库错误: No such file or directory (os error 2)"},
      {AppError::file_op, ErrorKind::FileOp,
       "文件操作错误: No such file or directory (os error 2)"},
      {AppError::message, ErrorKind::Message, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    // Passed on as a named result, while next_in_database moves its argument in, so both ways of
    // calling map_error are covered.
    platform::IoResult<void> failed = std::unexpected(kMissing);
    AppResult<void> mapped = map_error(failed, c.factory);
    ASSERT_FALSE(mapped) << c.shown;
    EXPECT_EQ(mapped.error().kind(), c.kind);
    EXPECT_EQ(mapped.error().display(), c.shown);
  }
  auto through_try = next_in_database(std::unexpected(kMissing));
  ASSERT_FALSE(through_try);
  EXPECT_EQ(through_try.error().kind(), ErrorKind::Database);

  // A plain text error takes a factory as well.
  std::expected<void, std::string> refused = std::unexpected(std::string("no entry"));
  AppResult<void> message = map_error(refused, AppError::message);
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error().display(), "no entry");
}

TEST(ErrorConversion, RealSystemFailureShowsItsErrorNumber) {
  TempDir dir;
  // TRY returns the error from the function around it. A test body returns void, so the call needs
  // this lambda with its own result type.
  auto read = [&]() -> AppResult<std::string> {
    return TRY(platform::read_file(dir / "missing.txt"));
  };
  auto failed = read();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  EXPECT_EQ(failed.error().display(), "IO错误: " + parvex_test::missing_file_text());
  EXPECT_TRUE(failed.error().text().ends_with(" (os error 2)")) << failed.error().text();
}

TEST(AsciiCase, ChangesOnlyAsciiLettersWhateverTheLocale) {
  using parvex_lib::ascii_equal_ignoring_case;
  using parvex_lib::ascii_lower;
  EXPECT_EQ(ascii_lower("IMG_0001.JPG"), "img_0001.jpg");
  // UTF-8 sequences and other bytes stay as they are.
  EXPECT_EQ(ascii_lower("ÄÖ Straße.TIF"), "ÄÖ straße.tif");
  EXPECT_EQ(parvex_lib::ascii_upper('z'), 'Z');
  // '[' is the byte right after 'Z', so a range check that reaches one too far would turn it into
  // '{'.
  EXPECT_EQ(ascii_lower('['), '[');
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // "warn" against "warnings" shows that a common prefix is not enough, and "İ" against "i" that
  // no Unicode case rule is applied.
  for (const Case& c :
       {Case{"WARN", "warn", true}, Case{"Debug", "dEBUG", true}, Case{"warn", "warm", false},
        Case{"warn", "warnings", false}, Case{"İ", "i", false}, Case{"", "", true}}) {
    EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
