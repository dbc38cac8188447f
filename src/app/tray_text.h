#pragma once
// The tray's tooltip texts, shown by the window shell and reported by the headless host.

namespace velkor::app {

inline constexpr const char* kTrayConnected = "Velkor — متصل";
inline constexpr const char* kTrayDisconnected = "Velkor — قطع";
inline constexpr const char* kTrayConnecting = "Velkor — در حال اتصال…";
inline constexpr const char* kTrayReconnecting = "Velkor — در حال اتصال مجدد…";

}  // namespace velkor::app
