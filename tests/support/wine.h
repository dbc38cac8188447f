#pragma once
// Whether the tests run under Wine, for the few checks whose outcome is Wine's own.
#ifdef _WIN32
#include <windows.h>
#endif

namespace velkor::testing {

inline bool under_wine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

}  // namespace velkor::testing
