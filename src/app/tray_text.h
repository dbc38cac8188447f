#pragma once
// The tray's tooltip texts, shown by the window shell and reported by the headless host.

#include <string>

namespace velkor::app {

inline constexpr const char* kTrayConnected = "Velkor — متصل";
inline constexpr const char* kTrayDisconnected = "Velkor — قطع";
inline constexpr const char* kTrayConnecting = "Velkor — در حال اتصال…";
inline constexpr const char* kTrayReconnecting = "Velkor — در حال اتصال مجدد…";

// Disconnected, and why.
inline std::string tray_problem_text(const std::string& why) {
  std::string text = kTrayDisconnected;
  text += "؛ ";
  text += why;
  return text;
}

}  // namespace velkor::app
