#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <random>
#include <thread>

namespace velkor::platform {
namespace fs = std::filesystem;

namespace {
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string sys_error() { return std::strerror(errno); }

// Temporary files of atomic saves: "{name}.tmp-{pid}-{random}".
constexpr std::string_view kTempMark = ".tmp-";

std::string unique_suffix() {
  std::random_device rd;
  return std::to_string(::getpid()) + "-" + std::to_string(rd()) + std::to_string(rd());
}
}  // namespace

bool create_private_folders(const fs::path& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (!create_private_folders(dir.parent_path())) return false;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return fs::is_directory(dir, ec);
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += std::string(kTempMark) + unique_suffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(sys_error());
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  std::string err = ok ? "" : sys_error();
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = sys_error();
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = sys_error();
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(err);
  }
  // Make the rename itself durable.
  if (int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(sys_error());
  ::fchmod(fd, 0600);
  bool ok = write_all(fd, bytes);
  std::string err = ok ? "" : sys_error();
  if (::close(fd) != 0 && ok) return fail(sys_error());
  if (!ok) return fail(err);
  return {};
}

bool append_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes);
  ::close(fd);
  return ok;
}

std::optional<std::string> read_file(const fs::path& path, std::uintmax_t max_bytes) {
  // Non-blocking so that a FIFO at the name cannot stall the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // The file may still grow while it is read; the cap holds either way.
  for (;;) {
    if (got == out.size()) {
      if (out.size() >= max_bytes + 1) break;
      out.resize(std::min<std::uintmax_t>(max_bytes + 1, out.size() + 4096));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > max_bytes) return std::nullopt;
  out.resize(got);
  return out;
}

bool is_private_folder(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool probe_writable(const fs::path& dir) {
  fs::path probe = dir / (".write-test-" + unique_suffix());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

Result<FolderLock> lock_folder(const fs::path& dir, std::chrono::milliseconds wait) {
  // The folder's own descriptor carries the lock: nothing is created, so a
  // read-only folder can still be claimed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    ::close(fd);
    if (e == EWOULDBLOCK) return fail("in use by another process");
    errno = e;
    return fail(sys_error());
  }
  // Held until the process ends: the descriptor is never closed.
  return FolderLock{fd};
}

Result<void> replace_program(const fs::path& staged, const fs::path& target) {
  auto discard = [&](int e) -> Result<void> {
    ::unlink(staged.c_str());
    return fail(std::strerror(e));
  };
  // The old program's permissions, executable by its owner at least; never set-id bits.
  struct stat st {};
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0777) | S_IRUSR | S_IXUSR : 0755;
  if (::chmod(staged.c_str(), mode) != 0) return discard(errno);
  // The bytes reach the disk before the name points at them.
  int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return discard(errno);
  const bool synced = ::fsync(fd) == 0;
  const int sync_errno = errno;
  ::close(fd);
  if (!synced) return discard(sync_errno);
  if (::rename(staged.c_str(), target.c_str()) != 0) return discard(errno);
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> finish_pending_replace(const fs::path& target) {
  if (::unlink(replaced_program_path(target).c_str()) != 0 && errno != ENOENT) return fail(sys_error());
  return {};
}

}  // namespace velkor::platform
