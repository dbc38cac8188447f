#pragma once
// The tray's tooltip texts, shown by the window shell and reported by the headless host.

namespace velkor::app {

inline constexpr const char* kTrayConnected = "Velkor — متصل";
inline constexpr const char* kTrayDisconnected = "Velkor — قطع";

}  // namespace velkor::app
