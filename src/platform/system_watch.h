#pragma once
// What the system says about sleep and the network, as it happens.
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace velkor::platform {

enum class SystemChange {
  suspending,  // the machine is about to sleep
  resumed,     // it woke up
  network,     // an address, a link or the default route changed
};

// Reports changes from a thread of its own until it goes; the destructor waits for
// that thread, so neither callback is called once it has returned. Neither may block.
// `note` says why a part of the watch could not start (from that thread: on Linux the
// system bus is joined there, so that a slow bus never holds the caller).
// Windows: a hidden top-level window of class kSystemWatchWindowClass receives
// WM_POWERBROADCAST (PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND), and
// NotifyIpInterfaceChange with NotifyUnicastIpAddressChange report the network.
// Linux: logind's PrepareForSleep signal on the system bus (skipped, with the reason in
// a note, where there is no such bus) and a netlink socket for address, link and
// default-route changes.
class SystemWatch {
 public:
  virtual ~SystemWatch() = default;
};

inline constexpr const wchar_t* kSystemWatchWindowClass = L"VelkorSystemWatch";

// Fails only when no part of the watch can start.
Result<std::unique_ptr<SystemWatch>> watch_system(std::function<void(SystemChange)> on,
                                                  std::function<void(const std::string&)> note);

}  // namespace velkor::platform
