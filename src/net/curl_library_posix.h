#pragma once
// libcurl, loaded at the first request rather than when the program starts. Debian's libcurl
// brings a dozen libraries of its own (TLS, LDAP, SSH, Kerberos, IDN, HTTP/2 …); mapping and
// relocating them at start cost the launcher about 11 ms on every start, although
// its first request is made later, off the UI thread. The program is still built against
// libcurl's headers and the package depends on the library; only the loading moves.
#include <curl/curl.h>

#include "core/result.h"

namespace kavelo::http::transport {

// The calls of libcurl the transport makes, by the names libcurl gives them.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The library, loaded and initialised once, by whichever thread asks first; err: why it could
// not be loaded (the same answer on every later call).
Result<const CurlLibrary*> curl_library();

}  // namespace kavelo::http::transport
