#pragma once
// The latency probe: one ICMP echo to the first IPv4 address of a host.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/resolver.h"

namespace velkor::pinger {

inline constexpr const char* kHostNotFound = "نام سرور پیدا نشد";
inline constexpr const char* kIcmpUnavailable = "ICMP در دسترس نیست";
inline constexpr const char* kNoReply = "پاسخی دریافت نشد";

// 1500 ms when not given, else clamped to 100..5000 ms.
std::chrono::milliseconds effective_timeout(std::optional<std::uint32_t> timeout_ms);

// The first IPv4 address of the host, or kHostNotFound.
Result<platform::IpAddress> first_ipv4(std::string_view host, const platform::Resolver& resolver);

// Blocking: resolve, take the first IPv4 address, send one echo. Milliseconds ≥ 1 or one of the three texts.
Result<std::uint32_t> measure(std::string_view host, std::chrono::milliseconds timeout,
                              const platform::Resolver& resolver = platform::system_resolver());

}  // namespace velkor::pinger
