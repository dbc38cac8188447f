#include "platform/posix/curl_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace velkor::platform::curl {
namespace {

Api g_api{};
std::string g_error;

template <class F>
bool bind(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(lib, name));
  if (!slot) g_error = std::string("libcurl has no ") + name;
  return slot != nullptr;
}

void open_library() {
  // The soname this program was built against; never a path the environment could point elsewhere.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    g_error = std::string("libcurl could not be loaded: ") + (why ? why : "unknown reason");
    return;
  }
  Api a{};
  if (!bind(lib, "curl_global_init", a.global_init) || !bind(lib, "curl_easy_init", a.easy_init) ||
      !bind(lib, "curl_easy_setopt", a.easy_setopt) || !bind(lib, "curl_easy_getinfo", a.easy_getinfo) ||
      !bind(lib, "curl_easy_perform", a.easy_perform) || !bind(lib, "curl_easy_cleanup", a.easy_cleanup) ||
      !bind(lib, "curl_easy_strerror", a.easy_strerror) || !bind(lib, "curl_slist_append", a.slist_append) ||
      !bind(lib, "curl_slist_free_all", a.slist_free_all))
    return;
  if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    g_error = "libcurl could not be initialised";
    return;
  }
  g_api = a;  // the library stays open for the rest of the process
}

}  // namespace

Result<void> open() {
  static std::once_flag once;
  std::call_once(once, open_library);
  if (!g_api.easy_init) return fail(g_error);
  return {};
}

const Api& loaded() {
  if (!g_api.easy_init) std::abort();  // a transfer began without open(): a bug, not an input
  return g_api;
}

}  // namespace velkor::platform::curl
