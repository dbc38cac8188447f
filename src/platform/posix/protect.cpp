#include "platform/protect.h"

#include <sodium.h>

#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace velkor::platform {
namespace fs = std::filesystem;

namespace {
// The key lives in the user's own config folder (0700, file 0600), never beside
// the executable, so another user cannot read it. Only sealing makes a key: a
// missing or damaged one opens nothing, and a damaged one is kept aside (not
// overwritten) when a new key is made.
std::optional<std::string> user_key(bool create) {
  static std::mutex m;
  std::lock_guard g(m);
  if (sodium_init() < 0) return std::nullopt;
  auto base = user_config_folder();
  if (!base) return std::nullopt;
  fs::path dir = *base / "velkor";
  fs::path file = dir / "token.key";
  auto existing = read_file(file);
  if (existing && existing->size() == crypto_secretbox_KEYBYTES) return existing;
  if (!create) return std::nullopt;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    fs::path aside = file;
    aside += ".damaged-" + std::to_string(randombytes_random());
    fs::rename(file, aside, ec);
  }
  if (!create_private_folders(dir)) return std::nullopt;
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  if (!write_file_atomic(file, key)) return std::nullopt;
  return key;
}
}  // namespace

std::optional<std::string> protect(std::string_view plain) {
  auto key = user_key(true);
  if (!key) return std::nullopt;
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(key->data()));
  return out;
}

std::optional<std::string> unprotect(std::string_view sealed) {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  auto key = user_key(false);
  if (!key) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* box = nonce + crypto_secretbox_NONCEBYTES;
  size_t box_len = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string out(box_len - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), box, box_len, nonce,
                                 reinterpret_cast<const unsigned char*>(key->data())) != 0)
    return std::nullopt;
  return out;
}

}  // namespace velkor::platform
