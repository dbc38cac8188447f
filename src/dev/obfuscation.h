#pragma once
// AmneziaWG's obfuscation keys in [Interface]: junk packets (Jc, Jmin, Jmax), padding
// (S1-S4), header values (H1-H4, a number or a range) and signature packets (I1-I5).
// The engine reads them; the store only refuses values that cannot work.
#include <string_view>

#include "common/result.h"

namespace velkor::dev {

// Largest junk packet size: bigger ones would not fit an ordinary link's packet.
inline constexpr unsigned kMaxJunkSize = 1280;

// True when [Interface] sets any obfuscation key.
bool is_obfuscated(std::string_view conf);
// The first obfuscation value that cannot work, as one Persian sentence naming its key.
Result<void> check_obfuscation(std::string_view conf);

}  // namespace velkor::dev
