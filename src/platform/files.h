#pragma once
// File operations with the ownership rules of files that hold secrets. None of
// them follows a symbolic link at the file's own name.
#include <chrono>
#include <cstdint>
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

// Largest file read whole: data files are small, and a huge or endless one
// (a link to a device) must not stall start-up.
inline constexpr std::uintmax_t kMaxReadBytes = 64ull << 20;
// The whole file, or nothing when it cannot be read, is not a regular file or is
// larger than max_bytes.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::uintmax_t max_bytes = kMaxReadBytes);

// A real folder (not a link) owned by this user that nobody else can write to.
bool is_private_folder(const std::filesystem::path& dir);
// Creates and removes a file of a name no one else can have chosen.
bool probe_writable(const std::filesystem::path& dir);
// Removes temporary files that atomic saves left in the folder (a crash mid-save).
void remove_save_leftovers(const std::filesystem::path& dir);

// Puts a new build of a program in place of target (also of the running program's own
// file), keeping it executable. On POSIX one rename: the old or the new file, never half
// of one. Windows refuses to replace a running program's file but lets it be renamed: the
// old file moves aside to "<target>.old" and the new one takes its name; when that fails
// the old file is put back, and staged is removed in every case. The failure text is the
// system's own.
Result<void> replace_program(const std::filesystem::path& staged, const std::filesystem::path& target);
// Removes what an earlier replace left beside target ("<target>.old"), once that program
// has ended (at the next start). Nothing there is not a failure.
Result<void> finish_pending_replace(const std::filesystem::path& target);
// "<target>.old": where a replaced program waits to be removed.
std::filesystem::path replaced_program_path(const std::filesystem::path& target);

// An exclusive lock on a folder, released only when the process ends; waits up to
// `wait` for a holder that is about to end.
struct FolderLock {
  std::intptr_t handle;
};
Result<FolderLock> lock_folder(const std::filesystem::path& dir, std::chrono::milliseconds wait = {});

}  // namespace velkor::platform
