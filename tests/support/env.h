#pragma once
// Sets the test process's own environment, which the programs it starts inherit.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "support/piped_child.h"
#ifdef _WIN32
#include "platform/windows/win.h"
#endif

namespace velkor::testing {

// Sets (or with nothing, removes) an environment variable; the value is UTF-8.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // In UTF-16: the runtime's copy and the system's block (what children inherit) both change.
  ::_wputenv_s(platform::win::wide(name).c_str(), value ? platform::win::wide(*value).c_str() : L"");
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

// PATH with dir in front of rest.
inline std::string search_path_with(const std::filesystem::path& dir, const std::string& rest) {
  return platform::path_utf8(dir) + kPathListSeparator + rest;
}

}  // namespace velkor::testing
