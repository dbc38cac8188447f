#include "platform/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "platform/windows/win.h"

namespace velkor::platform {

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return fail(win::last_error_text());

  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return fail("SHA-256 is not available");
  BCRYPT_HASH_HANDLE hash = nullptr;
  struct Release {
    BCRYPT_ALG_HANDLE& alg;
    BCRYPT_HASH_HANDLE& hash;
    ~Release() {
      if (hash) ::BCryptDestroyHash(hash);
      ::BCryptCloseAlgorithmProvider(alg, 0);
    }
  } release{alg, hash};
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) return fail("SHA-256 is not available");

  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return fail(win::last_error_text());
    if (n == 0) break;
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash, buf.data(), n, 0))) return fail("SHA-256 could not be computed");
  }
  unsigned char md[32];
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash, md, sizeof md, 0))) return fail("SHA-256 could not be computed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char c : md) {
    out += hex[c >> 4];
    out += hex[c & 0xF];
  }
  return out;
}

}  // namespace velkor::platform
