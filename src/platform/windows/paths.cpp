#include "platform/paths.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include "platform/windows/win.h"

namespace velkor::platform {
namespace fs = std::filesystem;

namespace {
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* p = nullptr;
  std::optional<fs::path> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p)) && p && *p) out = fs::path(p);
  ::CoTaskMemFree(p);
  return out;
}
}  // namespace

std::optional<fs::path> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<fs::path> home_folder() { return known_folder(FOLDERID_Profile); }

std::optional<fs::path> roaming_data_folder() { return known_folder(FOLDERID_RoamingAppData); }

// Windows keeps per-user settings in the roaming folder as well.
std::optional<fs::path> user_config_folder() { return known_folder(FOLDERID_RoamingAppData); }

fs::path temp_folder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buf, n));
}

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wname = win::wide(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  // The value may change between the two calls: ask until it fits.
  for (;;) {
    DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    if (got < value.size()) {
      value.resize(got);
      return win::utf8(value);
    }
    value.resize(got);
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wargv) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(win::utf8(wargv[i]));
  ::LocalFree(wargv);
  return out;
}

}  // namespace velkor::platform
