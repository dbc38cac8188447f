#include "platform/game_places.h"

#include "platform/paths.h"
#include "platform/windows/win.h"

namespace velkor::platform {

namespace {

class SystemRegistry final : public Registry {
 public:
  std::optional<std::string> text(std::string_view key, std::string_view value) const override {
    HKEY hive = nullptr;
    std::string_view rest;
    for (auto [name, h] : {std::pair{std::string_view("HKCU\\"), HKEY_CURRENT_USER},
                           std::pair{std::string_view("HKLM\\"), HKEY_LOCAL_MACHINE}})
      if (key.substr(0, name.size()) == name) {
        hive = h;
        rest = key.substr(name.size());
      }
    if (!hive) return std::nullopt;
    std::wstring sub = win::wide(rest), name = win::wide(value);
    DWORD type = 0, size = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | (hive == HKEY_LOCAL_MACHINE ? RRF_SUBKEY_WOW6464KEY : 0);
    if (::RegGetValueW(hive, sub.c_str(), name.c_str(), flags, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(hive, sub.c_str(), name.c_str(), flags, &type, buf.data(), &size) != ERROR_SUCCESS)
      return std::nullopt;
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return win::utf8(buf);
  }
};

}  // namespace

const Registry& system_registry() {
  static const SystemRegistry reg;
  return reg;
}

GamePlaces game_places() {
  GamePlaces p;
  if (auto home = environment_variable("USERPROFILE"); home && !home->empty()) p.home = path_from_utf8(*home);
  if (auto pd = environment_variable("ProgramData"); pd && !pd->empty()) p.program_data = path_from_utf8(*pd);
  const DWORD mask = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    std::wstring root = {static_cast<wchar_t>(L'A' + i), L':', L'\\'};
    const UINT type = ::GetDriveTypeW(root.c_str());
    if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) p.drives.emplace_back(root);
  }
  return p;
}

}  // namespace velkor::platform
