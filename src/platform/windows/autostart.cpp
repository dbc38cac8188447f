#include "platform/autostart.h"

#include <windows.h>

#include "platform/windows/win.h"

namespace velkor::platform {
namespace fs = std::filesystem;

namespace {
const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string status_text(LSTATUS s) { return win::error_text(static_cast<DWORD>(s)); }
}  // namespace

Result<std::string> autostart_command(const fs::path& program, const std::vector<std::string>& args) {
  // The program always in quotes (a path with blanks would otherwise start another
  // program); Windows paths cannot hold a quote, so none needs escaping.
  std::wstring path = program.wstring();
  if (path.find(L'"') != std::wstring::npos) return fail("quote in the program path");
  std::wstring line = L"\"" + path + L"\"";
  for (const auto& a : args) {
    if (has_control(a)) return fail("control character in an argument");
    line += L' ';
    line += win::quote_argument(win::wide(a));
  }
  std::string out = win::utf8(line);
  if (has_control(out)) return fail("control character in the program path");
  return out;
}

Result<void> set_autostart(std::string_view name, const fs::path& program, const std::vector<std::string>& args) {
  auto command = autostart_command(program, args);
  if (!command) return fail(command.error());
  HKEY key = nullptr;
  LSTATUS s = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (s != ERROR_SUCCESS) return fail(status_text(s));
  std::wstring value = win::wide(*command);
  s = ::RegSetValueExW(key, win::wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (s != ERROR_SUCCESS) return fail(status_text(s));
  return {};
}

std::optional<std::string> read_autostart(std::string_view name) {
  std::wstring wname = win::wide(name);
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, wname.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, wname.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return win::utf8(value);
}

Result<void> remove_autostart(std::string_view name) {
  HKEY key = nullptr;
  LSTATUS s = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
  if (s == ERROR_FILE_NOT_FOUND) return {};
  if (s != ERROR_SUCCESS) return fail(status_text(s));
  s = ::RegDeleteValueW(key, win::wide(name).c_str());
  ::RegCloseKey(key);
  if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return fail(status_text(s));
  return {};
}

}  // namespace velkor::platform
