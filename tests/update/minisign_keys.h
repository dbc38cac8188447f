#pragma once
// Test key pairs and signatures in minisign's file formats, made with libsodium, so
// update tests never need the minisign tool or a real key.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/base64.h"

namespace velkor::testing {

class TestSigner {
 public:
  TestSigner() {
    if (sodium_init() < 0) abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The two-line public key file.
  std::string public_key_file() const {
    std::string raw = "Ed" + bytes(key_id_) + bytes(pk_);
    return "untrusted comment: minisign public key " + hex_id() + "\n" + base64_encode(raw) + "\n";
  }
  // The build setting's form: base64 of the whole file.
  std::string public_key_setting() const { return base64_encode(public_key_file()); }

  // A .minisig file for data; prehashed gives the "ED" form, otherwise legacy "Ed".
  std::string sign(const std::string& data, bool prehashed = true,
                   const std::string& trusted = "timestamp:1700000000\tfile:velkor") const {
    std::array<std::uint8_t, 64> sig{};
    if (prehashed) {
      std::uint8_t h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, h, sizeof h, sk_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                           sk_.data());
    }
    std::string global_msg = bytes(sig) + trusted;
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global_msg.data()),
                         global_msg.size(), sk_.data());
    return "untrusted comment: signature from minisign secret key\n" +
           base64_encode(std::string(prehashed ? "ED" : "Ed") + bytes(key_id_) + bytes(sig)) + "\n" +
           "trusted comment: " + trusted + "\n" + base64_encode(bytes(global)) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<std::uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string hex_id() const {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (int i = 7; i >= 0; --i) {
      s += d[key_id_[i] >> 4];
      s += d[key_id_[i] & 15];
    }
    return s;
  }
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace velkor::testing
