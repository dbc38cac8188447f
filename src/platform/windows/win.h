#pragma once
// Shared by the Windows platform files: UTF-8 inside the core, UTF-16 at every
// Windows call, and the system's own error texts.
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace velkor::platform::win {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view utf16);

// One argument for a command line, as the C runtime's parser reads it back.
std::wstring quote_argument(std::wstring_view a);

// The system's text for a Win32 (or WinHTTP) error code, one line, in UTF-8.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

// Closes a kernel handle when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Closes now, reporting whether the system could.
  bool close() {
    HANDLE h = std::exchange(h_, nullptr);
    return !h || ::CloseHandle(h);
  }
  void reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace velkor::platform::win
