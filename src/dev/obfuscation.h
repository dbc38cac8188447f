#pragma once
// AmneziaWG's obfuscation keys in [Interface]: junk packets (Jc, Jmin, Jmax), padding
// (S1-S4), header values (H1-H4, a number or a range) and signature packets (I1-I5).
// The engine reads them; the store only refuses values that cannot work.
#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace velkor::dev {

// AmneziaWG's published limits. Largest junk packet size: bigger ones would not fit an
// ordinary link's packet; the padding of the handshake's first packet (148 bytes) and
// of its answer (92 bytes) stops at the same 1280.
inline constexpr std::uint32_t kMaxJunkSize = 1280;
inline constexpr std::uint32_t kMaxJunkPackets = 128;
inline constexpr std::uint32_t kMaxInitPadding = 1280 - 148;
inline constexpr std::uint32_t kMaxResponsePadding = 1280 - 92;

// True when [Interface] sets any obfuscation key.
bool is_obfuscated(std::string_view conf);
// The first obfuscation value that cannot work, as one Persian sentence naming its key.
Result<void> check_obfuscation(std::string_view conf);

}  // namespace velkor::dev
