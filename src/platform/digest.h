#pragma once
// SHA-256 of a file, read in pieces.
#include <filesystem>
#include <string>

#include "common/result.h"

namespace velkor::platform {

// 64 lower-case hexadecimal digits; the failure text is the system's own.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace velkor::platform
