#pragma once

// libcurl's entry points the updater uses. Private to src/update.
//
// Where PARVEX_LOAD_CURL is defined (the Linux build), libcurl.so.4 is
// loaded the first time an address is checked or fetched instead of when
// the program starts: most runs never fetch, and loading curl with the
// libraries it pulls in was about half of every short command's start-up.
// Other builds link curl and take its functions directly.

#include <curl/curl.h>

#include "base/base.hpp"

namespace parvex_lib::update::detail {

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_free) free;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_cleanup) easy_cleanup;
};

// The entry points, loaded once; fails with the reason libcurl cannot be
// loaded ("无法加载网络组件 libcurl.so.4: …").
AppResult<const CurlApi*> curl_api();

}  // namespace parvex_lib::update::detail
