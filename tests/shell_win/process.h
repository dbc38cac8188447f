#pragma once
// Starts a program and waits for it while this thread's message loop keeps running
// (the program under test talks to windows of this one).
#include <windows.h>

#include <functional>
#include <string>

namespace velkor::testing_win {

class Process {
 public:
  explicit Process(const std::wstring& command_line, const wchar_t* environment = nullptr) {
    std::wstring cmd = command_line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    DWORD flags = environment ? CREATE_UNICODE_ENVIRONMENT : 0;
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, const_cast<wchar_t*>(environment), nullptr,
                       &si, &pi_)) {
      CloseHandle(pi_.hThread);
      started_ = true;
    }
  }
  ~Process() {
    if (started_) {
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
      CloseHandle(pi_.hProcess);
    }
  }
  bool started() const { return started_; }
  DWORD pid() const { return pi_.dwProcessId; }

  // The exit code, or nothing (-1) when it did not end in `ms`; `tick` runs between waits.
  long wait(DWORD ms, const std::function<void()>& tick = {}) {
    DWORD start = GetTickCount();
    for (;;) {
      DWORD r = MsgWaitForMultipleObjects(1, &pi_.hProcess, FALSE, 20, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return static_cast<long>(code);
      }
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (tick) tick();
      if (GetTickCount() - start > ms) return -1;
    }
  }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

inline std::wstring wide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}

}  // namespace velkor::testing_win
