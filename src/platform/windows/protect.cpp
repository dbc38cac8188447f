#include "platform/protect.h"

#include <windows.h>

#include <dpapi.h>

#include "platform/windows/win.h"

// DPAPI in the current user's scope: the key is the user's own, kept by Windows and
// tied to the logon credentials, so no key file of ours exists to be read.
namespace velkor::platform {

namespace {
// Ties what we seal to this program: another program of the same user cannot open
// it by a plain CryptUnprotectData call.
constexpr char kEntropy[] = "velkor token v1";

std::optional<std::string> run(std::string_view in, bool seal) {
  DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB entropy{sizeof kEntropy - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
  DATA_BLOB out{};
  BOOL ok = seal ? ::CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                 : ::CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return s;
}
}  // namespace

std::optional<std::string> protect(std::string_view plain) { return run(plain, true); }

std::optional<std::string> unprotect(std::string_view sealed) {
  if (sealed.empty()) return std::nullopt;
  return run(sealed, false);
}

}  // namespace velkor::platform
