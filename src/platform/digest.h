#pragma once
// SHA-256 of a file, read in pieces, and a file held open from its digest check
// until the program it names has run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"

namespace velkor::platform {

// 64 lower-case hexadecimal digits; the failure text is the system's own.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// A regular file opened for reading and held, so the bytes a digest was taken of are
// the bytes that later run. POSIX: the descriptor pins the file the digest read, and
// named_by() tells whether the path still names it (the data folder is the user's
// own, so only the user could swap it). Windows: opened with read sharing only (no
// write or delete sharing), so while it is held no program can write, replace, rename
// or delete it; starting the installer only reads it. Close it before removing the file.
class HeldFile {
 public:
  // Does not follow a symbolic link; anything but a regular file is refused.
  static Result<HeldFile> open(const std::filesystem::path& path);
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  // The whole content, read through this handle from its start.
  Result<std::string> sha256_hex();
  // Writes the whole content, read through this handle from its start, into a new file
  // at dest (never an existing file or a link; POSIX: mode 0600, Windows: the folder's protection)
  // and returns the SHA-256 of exactly the bytes written. A file rewritten in place
  // after its check gives another digest here. On failure dest is removed.
  Result<std::string> copy_to(const std::filesystem::path& dest);
  // The whole content, read through this handle from its start, handed to take in
  // pieces; take answers false to stop (a failure).
  Result<void> read_pieces(const std::function<bool(const unsigned char*, std::size_t)>& take);
  // True when path names the file this handle holds.
  bool named_by(const std::filesystem::path& path) const;
  void close();

 private:
  explicit HeldFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace velkor::platform
