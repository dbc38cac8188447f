#pragma once
// libcurl, opened when the first transfer needs it instead of at program start: it and
// the libraries it brings (TLS, LDAP, SSH, RTMP...) add about 15 ms of symbol binding to
// every start, while the first request comes only once the window is up, on a pool thread.
// The calls keep libcurl's own signatures; each forwards to the opened library.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK 1  // the checks are macros named like the functions
#endif
#include <curl/curl.h>

#include "common/result.h"

namespace velkor::platform::curl {

struct Api {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Opens and initialises the library, once for the process; later calls return the first
// outcome. On failure the reason names the library.
Result<void> open();

// These need open() to have succeeded first.
const Api& loaded();
inline CURL* easy_init() { return loaded().easy_init(); }
template <class T>
CURLcode easy_setopt(CURL* c, CURLoption option, T value) {
  return loaded().easy_setopt(c, option, value);
}
template <class T>
CURLcode easy_getinfo(CURL* c, CURLINFO info, T* out) {
  return loaded().easy_getinfo(c, info, out);
}
inline CURLcode easy_perform(CURL* c) { return loaded().easy_perform(c); }
inline void easy_cleanup(CURL* c) {
  if (c) loaded().easy_cleanup(c);
}
inline const char* easy_strerror(CURLcode rc) { return loaded().easy_strerror(rc); }
inline curl_slist* slist_append(curl_slist* list, const char* line) { return loaded().slist_append(list, line); }
inline void slist_free_all(curl_slist* list) {
  if (list) loaded().slist_free_all(list);
}

}  // namespace velkor::platform::curl
