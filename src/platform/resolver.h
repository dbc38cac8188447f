#pragma once
// Host name resolution through the system resolver, both address families.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velkor::platform {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4, network order

  // Dotted decimal for IPv4, the canonical compressed form for IPv6.
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

// A bare IPv4 or IPv6 address (no prefix length, no zone, no brackets), or nothing.
std::optional<IpAddress> parse_ip_literal(std::string_view s);

// Addresses of a host in the resolver's order, or the resolver's own error text.
// A literal address is returned as it is without a lookup.
using Resolver = std::function<Result<std::vector<IpAddress>>(std::string_view host)>;

// Letters, digits, '-', '.' and '_', at most 253 of them: names no resolver could
// accept are refused before anything is sent to DNS.
bool plausible_host_name(std::string_view host);
Result<std::vector<IpAddress>> resolve_host(std::string_view host);
// resolve_host as a Resolver.
const Resolver& system_resolver();

}  // namespace velkor::platform
