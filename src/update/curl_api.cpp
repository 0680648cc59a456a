/*
 * Fills a table of curl function pointers, looking the names up in the shared library at run time
 * when PARVEX_LOAD_CURL is defined and taking the linked functions otherwise. Both forms of load()
 * share one signature, so curl_api() works the same in either build. It keeps the outcome of a
 * single load() and returns a pointer into it, or the load error as an AppError.
 */
#include "update/curl_api.hpp"

#include <fmt/format.h>

#ifdef PARVEX_LOAD_CURL
#include <dlfcn.h>
#endif

#include <expected>
#include <string>

namespace parvex_lib::update::detail {
namespace {

#ifdef PARVEX_LOAD_CURL
constexpr const char* kCurlLibrary = "libcurl.so.4";

std::expected<CurlApi, std::string> load() {
  void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : std::string("not found"));
  }
  CurlApi api{};
  std::string missing;
  // A failed lookup does not stop the later ones, so the error lists every absent name, as in
  // "libcurl.so.4 lacks curl_url, curl_free".
  auto take = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
    if (slot == nullptr)
      missing += missing.empty() ? name : fmt::format(", {}", name);
  };
  take(api.global_init, "curl_global_init");
  take(api.easy_strerror, "curl_easy_strerror");
  take(api.url, "curl_url");
  take(api.url_set, "curl_url_set");
  take(api.url_get, "curl_url_get");
  take(api.url_cleanup, "curl_url_cleanup");
  take(api.free, "curl_free");
  take(api.easy_init, "curl_easy_init");
  take(api.easy_setopt, "curl_easy_setopt");
  take(api.easy_getinfo, "curl_easy_getinfo");
  take(api.easy_perform, "curl_easy_perform");
  take(api.easy_cleanup, "curl_easy_cleanup");
  // The library stays loaded for the rest of the program.
  if (!missing.empty())
    return std::unexpected(fmt::format("{} lacks {}", kCurlLibrary, missing));
  return api;
}
#else
std::expected<CurlApi, std::string> load() {
  // Filled by position: the order must follow CurlApi's fields.
  return CurlApi{curl_global_init, curl_easy_strerror, curl_url,          curl_url_set,
                 curl_url_get,     curl_url_cleanup,   curl_free,         curl_easy_init,
                 curl_easy_setopt, curl_easy_getinfo,  curl_easy_perform, curl_easy_cleanup};
}
#endif

}  // namespace

AppResult<const CurlApi*> curl_api() {
  // A failure is kept too, so later calls return the same error without another attempt.
  static const std::expected<CurlApi, std::string> loaded = load();
  if (!loaded)
    return std::unexpected(AppError::message(fmt::format("无法加载网络组件: {}", loaded.error())));
  return &*loaded;
}

}  // namespace parvex_lib::update::detail
