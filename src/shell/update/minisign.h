#pragma once
// minisign keys and signatures: Ed25519 over the file ("Ed") or over its
// BLAKE2b-512 digest ("ED"), plus a global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velkor::shell::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED": the signed message is BLAKE2b-512 of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_sig{};
};

// The two-line public key file ("untrusted comment: ..." then the key line),
// or the key line alone.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The build setting: base64 of the whole public key file.
Result<PublicKey> parse_public_key_base64(std::string_view b64);
// The four-line .minisig file.
Result<Signature> parse_signature(std::string_view file_text);

// The global signature alone: the trusted comment is authentic once this holds, before
// any byte of the file is known.
Result<void> verify_trusted_comment(const Signature& sig, const PublicKey& key);

// What a package's trusted comment binds it to, so a signed package cannot be offered
// as another version or for another platform. The comment is whitespace-separated
// "name:value" fields; "version" and "platform" must each appear once, others (a
// timestamp, a file name) are ignored.
struct SignedRelease {
  std::string version;
  std::string platform;
};
Result<SignedRelease> parse_signed_release(std::string_view trusted_comment);
std::string release_comment(std::string_view version, std::string_view platform);

// Feeds the signed file piece by piece; only the legacy "Ed" form keeps it whole.
class Verifier {
 public:
  explicit Verifier(Signature sig);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;
  void update(const void* data, std::size_t n);
  Result<void> finish(const PublicKey& key);

 private:
  struct State;
  Signature sig_;
  std::unique_ptr<State> st_;
};

}  // namespace velkor::shell::update
