// Fetching the feed and the package with libcurl (through curl_api.hpp,
// which loads it on first use where it is not linked in).
//
// The address is parsed once with curl's own URL parser; the handle that
// judged the address is the one the transfer uses, so the host that was
// checked is the host that is contacted.

#include "update/http.hpp"
#include "base/base.hpp"

#include "update/curl_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

namespace parvex_lib::update::detail {
namespace {

constexpr long kConnectTimeoutSeconds = 15;
// A transfer slower than 1 KiB/s for 30 seconds is given up.
constexpr long kLowSpeedBytesPerSecond = 1024;
constexpr long kLowSpeedSeconds = 30;
constexpr long kMaxRedirects = 5;

// curl's functions once loaded: every handle below comes from them, so
// only code that holds a handle (or has loaded them itself) calls this.
const CurlApi& curl() {
  return **curl_api();
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

AppError refused_address(std::string_view url) {
  return AppError::message(fmt::format("升级地址必须使用 HTTPS: {}", url));
}

AppResult<void> init_curl_once() {
  static std::once_flag once;
  static CURLcode status = CURLE_OK;
  std::call_once(once, [] { status = curl().global_init(CURL_GLOBAL_DEFAULT); });
  if (status != CURLE_OK)
    return std::unexpected(
        AppError::message(fmt::format("无法初始化网络组件: {}", curl().easy_strerror(status))));
  return {};
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl().url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr)
    return std::nullopt;
  std::string out(text);
  curl().free(text);
  return out;
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// The parsed address when it may be fetched.
AppResult<UrlHandle> parse_allowed_address(std::string_view url) {
  TRY(curl_api());
  UrlHandle handle(curl().url());
  if (!handle)
    die("curl_url: out of memory");
  std::string text(url);
  // Schemes this build of curl cannot fetch still parse, so that the
  // scheme check below, not the build, decides what is refused.
  if (curl().url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return std::unexpected(AppError::message(fmt::format("升级地址无效: {}", url)));
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host)
    return std::unexpected(refused_address(url));
  std::string s = ascii_lower(*scheme);
  if (s == "https" || (s == "http" && is_loopback_host(ascii_lower(*host))))
    return handle;
  return std::unexpected(refused_address(url));
}

// The state one transfer shares with curl's write callback.
struct Transfer {
  CURL* curl = nullptr;
  const FetchTarget* target = nullptr;
  const DownloadEvents* events = nullptr;
  std::string body;
  bool started = false;
  bool over_limit = false;
  bool callback_failed = false;
};

void announce_start(Transfer& t) {
  t.started = true;
  if (t.events == nullptr || !t.events->started)
    return;
  curl_off_t length = -1;
  curl().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                : std::nullopt);
}

// Returning less than the chunk's length makes curl stop the transfer.
std::size_t receive_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  try {
    if (!t.started)
      announce_start(t);
    if (t.body.size() + length > t.target->max_bytes) {
      t.over_limit = true;
      return 0;
    }
    t.body.append(data, length);
    if (t.events != nullptr && t.events->chunk)
      t.events->chunk(length);
  } catch (...) {
    // Nothing may unwind through curl's C frames.
    t.callback_failed = true;
    return 0;
  }
  return length;
}

void set_transfer_options(CURL* curl, CURLU* url, Transfer& t, char* error_buffer) {
  const CurlApi& api = detail::curl();
  api.easy_setopt(curl, CURLOPT_CURLU, url);
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  api.easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  api.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.target->max_bytes));
  // A proxy from the environment must not see loopback traffic.
  api.easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  api.easy_setopt(curl, CURLOPT_USERAGENT, "Parvex/" PARVEX_VERSION);
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive_chunk);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
}

// What a failed transfer means for the user; curl's own text follows in
// parentheses as the detail.
std::string_view failure_label(CURLcode code) {
  switch (code) {
    // The first address was checked, so only a redirect can reach a
    // protocol that is not allowed.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "服务器转向了非 HTTPS 地址";
    case CURLE_TOO_MANY_REDIRECTS:
      return "服务器转向次数过多";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return "无法连接服务器";
    case CURLE_OPERATION_TIMEDOUT:
      return "连接超时";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      return "安全连接失败";
    default:
      return "传输中断";
  }
}

AppError transfer_failure(CURLcode code, const Transfer& t, const char* error_buffer) {
  std::string reason;
  if (t.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
    reason = fmt::format("超过 {} 的大小上限", t.target->limit_text);
  } else if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    reason = fmt::format("服务器返回 HTTP {}", status);
  } else if (t.callback_failed) {
    reason = "接收数据时出错";
  } else {
    reason = fmt::format("{} ({})", failure_label(code),
                         error_buffer[0] != '\0' ? error_buffer : curl().easy_strerror(code));
  }
  return AppError::message(fmt::format("{}: {}", t.target->failure_prefix, reason));
}

}  // namespace

AppResult<void> check_address(std::string_view url) {
  TRY(parse_allowed_address(url));
  return {};
}

AppResult<std::string> fetch(std::string_view url, const FetchTarget& target,
                             const DownloadEvents* events) {
  UrlHandle parsed = TRY(parse_allowed_address(url));
  TRY_VOID(init_curl_once());
  EasyHandle curl(detail::curl().easy_init());
  if (!curl)
    die("curl_easy_init: out of memory");
  Transfer t;
  t.curl = curl.get();
  t.target = &target;
  t.events = events;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  set_transfer_options(curl.get(), parsed.get(), t, error_buffer.data());
  CURLcode code = detail::curl().easy_perform(curl.get());
  if (code != CURLE_OK)
    return std::unexpected(transfer_failure(code, t, error_buffer.data()));
  if (!t.started)
    announce_start(t);  // an empty body never reached the callback
  return std::move(t.body);
}

}  // namespace parvex_lib::update::detail
