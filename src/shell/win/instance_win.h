#pragma once
// One running copy per user. The first copy holds a named mutex in the session's
// Local\ namespace (the user's SID in its name) and a hidden top-level window of the
// class below; a later copy finds that window, lets it take the foreground and posts it
// the "show" message, then ends. The installer asks a running copy to quit the same way.
#include <windows.h>

#include <chrono>
#include <string>

namespace velkor::shell::win {

inline constexpr const wchar_t* kInstanceWindowClass = L"Velkor.Instance";
// Registered window messages the running copy answers (RegisterWindowMessageW).
inline constexpr const wchar_t* kShowMessage = L"Velkor.Show";
inline constexpr const wchar_t* kQuitMessage = L"Velkor.Quit";  // WM_CLOSE to the window does the same

// Local\Velkor-<user SID>.
std::wstring instance_mutex_name();

// Asks the running copy to show its window; false when no window appeared in `wait`.
bool notify_running_copy(std::chrono::milliseconds wait);

}  // namespace velkor::shell::win
