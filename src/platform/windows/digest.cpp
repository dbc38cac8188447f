#include "platform/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <functional>
#include <vector>

#include "platform/windows/win.h"

namespace velkor::platform {

namespace {
// SHA-256 of everything from the handle's start; each piece read also goes to sink.
Result<std::string> sha256_handle(HANDLE file, const std::function<bool(const unsigned char*, DWORD)>& sink = {}) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return fail(win::last_error_text());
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
    if (!::ReadFile(file, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return fail(win::last_error_text());
    if (n == 0) break;
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash, buf.data(), n, 0))) return fail("SHA-256 could not be computed");
    if (sink && !sink(buf.data(), n)) return fail(win::last_error_text());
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

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Identity of an open file: its volume and its index on that volume.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}
}  // namespace

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return fail(win::last_error_text());
  return sha256_handle(file.get());
}

Result<HeldFile> HeldFile::open(const std::filesystem::path& path) {
  // Read sharing only: while held, nobody can write, replace, rename or delete it.
  // The reparse-point flag opens a link itself, which is then refused.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    ::CloseHandle(h);
    return fail(win::error_text(ERROR_ACCESS_DENIED));
  }
  return HeldFile(reinterpret_cast<std::intptr_t>(h));
}

Result<std::string> HeldFile::sha256_hex() {
  if (handle_ == -1) return fail(win::error_text(ERROR_INVALID_HANDLE));
  return sha256_handle(as_handle(handle_));
}

Result<void> HeldFile::read_pieces(const std::function<bool(const unsigned char*, std::size_t)>& take) {
  if (handle_ == -1) return fail(win::error_text(ERROR_INVALID_HANDLE));
  auto r = sha256_handle(as_handle(handle_), [&](const unsigned char* p, DWORD n) { return take(p, n); });
  if (!r) return fail(r.error());
  return {};
}

Result<std::string> HeldFile::copy_to(const std::filesystem::path& dest) {
  if (handle_ == -1) return fail(win::error_text(ERROR_INVALID_HANDLE));
  std::string digest;
  {
    // A new file only; no sharing while it is written.
    win::Handle out(::CreateFileW(dest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out) return fail(win::last_error_text());
    auto r = sha256_handle(as_handle(handle_), [&](const unsigned char* p, DWORD n) {
      DWORD written = 0;
      return ::WriteFile(out.get(), p, n, &written, nullptr) && written == n;
    });
    if (r && !::FlushFileBuffers(out.get())) r = fail(win::last_error_text());
    if (!r) {
      out.reset();
      ::DeleteFileW(dest.c_str());
      return r;
    }
    digest = *r;
  }
  return digest;
}

bool HeldFile::named_by(const std::filesystem::path& path) const {
  if (handle_ == -1) return false;
  win::Handle named(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return named && same_file(as_handle(handle_), named.get());
}

void HeldFile::close() {
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
  handle_ = -1;
}

}  // namespace velkor::platform
