#pragma once

// The project's vocabulary, used by every module above the platform seam:
//
//   AppError        the one error type of every command body
//   Guarded<T>      a value and its mutex, reachable only through a lock
//   TRY(expr)       passes the error of a std::expected up, else yields its value
//   Overloaded{...} a set of lambdas for std::visit, one per alternative
//   FileRef         one file of a batch: its full path and display name
//   new_uuid_v4()   a random identifier for undo records and watchers
//   utc_timestamp() "YYYY-MM-DD HH:MM:SS" of the current UTC time
//   die()           ends the process on a broken invariant
//
// Errors of lower layers turn into higher ones, so TRY passes them up as
// they are: a platform::IoError becomes AppError's Io kind (or, where the
// error type is a plain std::string, its display() text). A site that reports
// another kind says so with map_error(result, AppError::database).

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace parvex_lib {

namespace platform {
struct IoError;
}

enum class ErrorKind { Config, Rule, Image, FileOp, Io, Database, Message };

// A failure of a command body. Its displayed text is what the caller gets:
// a fixed prefix per kind ("IO错误: ", "规则错误: " ...) and the carried text;
// the message kind shows its text alone.
class AppError {
 public:
  AppError(ErrorKind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
  // The Io kind with the system's text, as io(error.display()) gives; implicit
  // so that TRY passes a platform failure up from a command body.
  AppError(const platform::IoError& error);

  static AppError config(std::string t) { return {ErrorKind::Config, std::move(t)}; }
  static AppError rule(std::string t) { return {ErrorKind::Rule, std::move(t)}; }
  static AppError image(std::string t) { return {ErrorKind::Image, std::move(t)}; }
  static AppError file_op(std::string t) { return {ErrorKind::FileOp, std::move(t)}; }
  // The system's error text, "{message} (os error {code})".
  static AppError io(std::string t) { return {ErrorKind::Io, std::move(t)}; }
  static AppError database(std::string t) { return {ErrorKind::Database, std::move(t)}; }
  static AppError message(std::string t) { return {ErrorKind::Message, std::move(t)}; }

  ErrorKind kind() const { return m_kind; }
  const std::string& text() const { return m_text; }
  std::string display() const;

 private:
  ErrorKind m_kind;
  std::string m_text;
};

template <class T>
using AppResult = std::expected<T, AppError>;

// `result` with its error passed through `convert` (a factory such as
// AppError::database), for a site that reports another kind than the
// implicit conversion gives:
//
//   TRY_VOID(map_error(platform::remove_file(path), AppError::database));
//
// std::expected::transform_error does the same, but GCC 12 lacks it.
template <class T, class E, class F>
auto map_error(std::expected<T, E> result, F&& convert)
    -> std::expected<T, std::remove_cvref_t<std::invoke_result_t<F, E&&>>> {
  if (!result)
    return std::unexpected(std::invoke(std::forward<F>(convert), std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Ends the process at once with `why` on standard error. For broken
// invariants only (a failed allocation, a thread that cannot start).
[[noreturn]] void die(std::string_view why);

// A value that can only be reached while its mutex is held:
//
//   Guarded<std::vector<int>> numbers;
//   numbers.lock()->push_back(1);
//   { auto list = numbers.lock(); use(*list); }
//
// Never hold two guards at once.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    T& operator*() { return m_owner.m_value; }
    T* operator->() { return &m_owner.m_value; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner) : m_owner(owner), m_lock(owner.m_mutex) {}
    Guarded& m_owner;
    std::unique_lock<std::mutex> m_lock;
  };

  Guarded() = default;
  explicit Guarded(T value) : m_value(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(*this); }

 private:
  std::mutex m_mutex;
  T m_value;
};

// Several lambdas as one callable, so that std::visit over a variant reads
// as one case per alternative; a missing case is a compile error unless a
// generic lambda takes the rest:
//
//   std::visit(Overloaded{[](const Insert& i) { ... }, [](const Date& d) { ... }}, rule);
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// One file of a batch, as the page lists it and every run takes it: its
// full path, and the display name the page shows. The rename rules act on
// the display name (only the path's folder is used); a sort into folders
// moves the file under it.
struct FileRef {
  std::string path;
  std::string display_name;

  friend bool operator==(const FileRef&, const FileRef&) = default;
};

// A version-4 UUID from the system's random source, in its 36-character
// lower-case hyphenated form.
std::string new_uuid_v4();

// `when` (UTC) as "YYYY-MM-DD HH:MM:SS".
std::string format_utc_timestamp(std::chrono::system_clock::time_point when);
// The current UTC time as "YYYY-MM-DD HH:MM:SS".
std::string utc_timestamp();

// `bytes` in standard, padded Base64 (as data: addresses carry them).
std::string base64_encode(std::string_view bytes);

// ASCII case, whatever the locale: the letters A to Z and a to z change,
// every other byte (UTF-8 sequences included) stays as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ascii_lower(std::string_view text);
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace parvex_lib

// Evaluates `expr` (a std::expected); on failure returns its error from the
// enclosing function, otherwise yields the value.
#define TRY(expr)                                             \
  __extension__({                                             \
    auto _try_result = (expr);                                \
    if (!_try_result)                                         \
      return std::unexpected(std::move(_try_result).error()); \
    std::move(_try_result).value();                           \
  })

// The same for std::expected<void, E>.
#define TRY_VOID(expr)                                        \
  do {                                                        \
    auto _try_result = (expr);                                \
    if (!_try_result)                                         \
      return std::unexpected(std::move(_try_result).error()); \
  } while (false)
