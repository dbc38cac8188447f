#pragma once
// File operations with the ownership rules of files that hold secrets.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velkor::platform {

// Creates the folder and missing parents; new folders are private to the user.
bool create_private_folders(const std::filesystem::path& dir);
// Replaces the file atomically: a private temporary file in the same folder,
// flushed to disk, renamed over the target.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// Writes a new private file (truncating an old one) in one call.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);
// Appends in one write call, creating the file when missing.
bool append_file(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace velkor::platform
