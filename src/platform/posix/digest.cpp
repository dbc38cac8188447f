#include "platform/digest.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>
#include <vector>

namespace velkor::platform {
namespace {

std::string errno_text(int e) { return std::generic_category().message(e); }

// SHA-256 of everything from the descriptor's start; each piece read also goes to sink.
Result<std::string> sha256_fd(int fd, const std::function<bool(const unsigned char*, std::size_t)>& sink = {}) {
  if (sodium_init() < 0) return fail("SHA-256 is not available");
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);

  std::vector<unsigned char> buf(1 << 20);
  off_t at = 0;
  while (true) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    at += n;
    crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
    if (sink && !sink(buf.data(), static_cast<std::size_t>(n))) return fail(errno_text(errno ? errno : EIO));
  }
  unsigned char md[crypto_hash_sha256_BYTES];
  const unsigned int len = crypto_hash_sha256_BYTES;
  crypto_hash_sha256_final(&state, md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xF];
  }
  return out;
}

}  // namespace

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto r = sha256_fd(fd);
  ::close(fd);
  return r;
}

Result<HeldFile> HeldFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EINVAL;
    ::close(fd);
    return fail(errno_text(e));
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return HeldFile(fd);
}

Result<std::string> HeldFile::sha256_hex() {
  if (handle_ < 0) return fail(errno_text(EBADF));
  return sha256_fd(static_cast<int>(handle_));
}

Result<std::string> HeldFile::copy_to(const std::filesystem::path& dest) {
  if (handle_ < 0) return fail(errno_text(EBADF));
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return fail(errno_text(errno));
  auto digest = sha256_fd(static_cast<int>(handle_), [&](const unsigned char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(out, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  });
  if (digest && ::fsync(out) != 0) digest = fail(errno_text(errno));
  if (::close(out) != 0 && digest) digest = fail(errno_text(errno));
  if (!digest) ::unlink(dest.c_str());
  return digest;
}

Result<void> HeldFile::read_pieces(const std::function<bool(const unsigned char*, std::size_t)>& take) {
  if (handle_ < 0) return fail(errno_text(EBADF));
  if (auto r = sha256_fd(static_cast<int>(handle_), take); !r) return fail(r.error());
  return {};
}

bool HeldFile::named_by(const std::filesystem::path& path) const {
  struct stat held {}, named {};
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &held) != 0) return false;
  if (::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void HeldFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace velkor::platform
