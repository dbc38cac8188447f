#pragma once
// Without the WebView2 runtime the window cannot exist: the user is told, right to left,
// what is missing and where to get it; the program then ends with this code.
#include <windows.h>

#include <string>

namespace velkor::shell::win {

inline constexpr int kNoRuntimeExitCode = 2;

std::wstring no_runtime_text();
// One log line, the message box, exit code 2.
[[noreturn]] void exit_without_runtime(HRESULT hr);

}  // namespace velkor::shell::win
