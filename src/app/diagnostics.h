#pragma once
// What a user copies for support from the settings dialog: the program, the system and
// the end of the diagnostics log.
#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::app {

// Log lines a report carries, the newest last.
inline constexpr std::size_t kDiagnosticsLines = 200;

// The line with the values of secret-looking names (token, password, secret,
// authorization, bearer, WireGuard keys) replaced by "[redacted]". The log never
// receives them; a report leaves the machine, so it is checked once more.
std::string redact_secrets(std::string_view line);

}  // namespace velkor::app
