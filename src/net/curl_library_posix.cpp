#include "net/curl_library_posix.h"

#include <dlfcn.h>

#include <string>

namespace kavelo::http::transport {
namespace {

// The name the library is installed under for programs built against this ABI.
constexpr const char* kLibraryName = "libcurl.so.4";

// Looks `name` up into `function`; the first name not found is kept in `missing`.
template <class Function>
void bind(void* library, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (!function && missing.empty()) missing = name;
}

Result<const CurlLibrary*> load() {
  // Kept for the rest of the process: handles and callbacks of the library may outlive any one
  // request, and libcurl is not made to be unloaded.
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return fail(std::string("libcurl could not be loaded: ") + (why ? why : kLibraryName));
  }
  static CurlLibrary curl;
  std::string missing;
  decltype(&::curl_global_init) global_init = nullptr;
  bind(library, "curl_global_init", global_init, missing);
  bind(library, "curl_easy_init", curl.easy_init, missing);
  bind(library, "curl_easy_setopt", curl.easy_setopt, missing);
  bind(library, "curl_easy_perform", curl.easy_perform, missing);
  bind(library, "curl_easy_getinfo", curl.easy_getinfo, missing);
  bind(library, "curl_easy_cleanup", curl.easy_cleanup, missing);
  bind(library, "curl_easy_strerror", curl.easy_strerror, missing);
  bind(library, "curl_slist_append", curl.slist_append, missing);
  bind(library, "curl_slist_free_all", curl.slist_free_all, missing);
  if (!missing.empty()) return fail("libcurl could not be loaded: " + missing + " is missing");
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl did not start");
  return &curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // A function-local static is initialised once, and other threads wait for it.
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace kavelo::http::transport
