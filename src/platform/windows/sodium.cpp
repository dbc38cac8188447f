// libsodium on Windows: the official build (NuGet "libsodium", runtimes/win-x64) is loaded
// from the program's own folder when first used, not linked at load time. Without it (or
// without the C++ runtime it needs) the program still starts; only the update signature
// check fails, with its own message. These definitions stand in for the library's exports
// for the calls the program (and the tests' signer) make; each answers "failed" when the
// library is not there.
#include <sodium.h>

#include "platform/windows/win.h"

namespace {

HMODULE library() {
  // The program's folder (and the system's) only: never a libsodium.dll from the working
  // folder or the search path.
  static const HMODULE lib =
      ::LoadLibraryExW(L"libsodium.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return lib;
}

template <class F>
F* entry(const char* name) {
  HMODULE lib = library();
  return lib ? reinterpret_cast<F*>(reinterpret_cast<void*>(::GetProcAddress(lib, name))) : nullptr;
}

}  // namespace

extern "C" {

int sodium_init(void) {
  static auto* f = entry<decltype(::sodium_init)>("sodium_init");
  return f ? f() : -1;
}

int crypto_generichash_init(crypto_generichash_state* state, const unsigned char* key, const size_t keylen,
                            const size_t outlen) {
  static auto* f = entry<decltype(::crypto_generichash_init)>("crypto_generichash_init");
  return f ? f(state, key, keylen, outlen) : -1;
}

int crypto_generichash_update(crypto_generichash_state* state, const unsigned char* in, unsigned long long inlen) {
  static auto* f = entry<decltype(::crypto_generichash_update)>("crypto_generichash_update");
  return f ? f(state, in, inlen) : -1;
}

int crypto_generichash_final(crypto_generichash_state* state, unsigned char* out, const size_t outlen) {
  static auto* f = entry<decltype(::crypto_generichash_final)>("crypto_generichash_final");
  return f ? f(state, out, outlen) : -1;
}

int crypto_generichash(unsigned char* out, size_t outlen, const unsigned char* in, unsigned long long inlen,
                       const unsigned char* key, size_t keylen) {
  static auto* f = entry<decltype(::crypto_generichash)>("crypto_generichash");
  return f ? f(out, outlen, in, inlen, key, keylen) : -1;
}

int crypto_sign_verify_detached(const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
                                const unsigned char* pk) {
  static auto* f = entry<decltype(::crypto_sign_verify_detached)>("crypto_sign_verify_detached");
  return f ? f(sig, m, mlen, pk) : -1;
}

int crypto_sign_keypair(unsigned char* pk, unsigned char* sk) {
  static auto* f = entry<decltype(::crypto_sign_keypair)>("crypto_sign_keypair");
  return f ? f(pk, sk) : -1;
}

int crypto_sign_detached(unsigned char* sig, unsigned long long* siglen, const unsigned char* m,
                         unsigned long long mlen, const unsigned char* sk) {
  static auto* f = entry<decltype(::crypto_sign_detached)>("crypto_sign_detached");
  return f ? f(sig, siglen, m, mlen, sk) : -1;
}

void randombytes_buf(void* const buf, const size_t size) {
  static auto* f = entry<decltype(::randombytes_buf)>("randombytes_buf");
  if (f) f(buf, size);
}

}  // extern "C"
