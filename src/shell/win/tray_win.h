#pragma once
// The notification-area icon: a hidden top-level window of its own (a message-only one
// would miss Explorer's "TaskbarCreated" and lose the icon when Explorer restarts).
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "shell/tray.h"

namespace velkor::shell::win {

// The window class of the tray's hidden window.
inline constexpr const wchar_t* kTrayWindowClass = L"Velkor.Tray";

// Shell_NotifyIconW, or a test's recorder around it.
using NotifyIcon = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// An icon the notification area refused (Explorer not ready at logon) is added again every
// `every` for `for_`, and whenever Explorer announces itself; the program runs meanwhile.
struct TrayRetry {
  std::chrono::milliseconds every{2000};
  std::chrono::milliseconds for_{120000};
};

// Fails only when its hidden window cannot be made; an icon not added yet is retried.
Result<std::unique_ptr<Tray>> create_tray_win(TrayOptions opts, NotifyIcon notify, TrayRetry retry = {});

// The tooltip as the notification area takes it: at most 127 UTF-16 units, cut
// between whole characters.
std::wstring tray_tooltip(const std::string& text);

// A balloon's title or text cut to fit `room` UTF-16 units with its terminator, between
// whole characters.
std::wstring balloon_text(const std::string& text, std::size_t room);

}  // namespace velkor::shell::win
