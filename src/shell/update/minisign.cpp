#include "shell/update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "common/base64.h"
#include "common/text.h"

namespace velkor::shell::update {
namespace {

constexpr std::size_t kMaxLegacyBytes = 64u << 20;  // "Ed" keeps the whole file in memory

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = trim_line(text.substr(0, nl));
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The trusted comment exactly as signed: the rest of its line after the prefix, trailing
// blanks and a CR included; only the line break goes.
std::string raw_trusted_comment(std::string_view text, std::string_view prefix) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.rfind(prefix, 0) == 0) return std::string(line.substr(prefix.size()));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (!lines.empty() && lines.front().rfind("untrusted comment:", 0) == 0) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("کلید عمومی به‌روزرسانی قالب درستی ندارد");
  auto raw = base64_decode(lines[0]);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return fail("کلید عمومی به‌روزرسانی قالب درستی ندارد");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<PublicKey> parse_public_key_base64(std::string_view b64) {
  auto file = base64_decode(trim_line(b64));
  if (!file) return fail("کلید عمومی به‌روزرسانی قالب درستی ندارد");
  return parse_public_key(*file);
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return fail("امضای به‌روزرسانی قالب درستی ندارد");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("امضای به‌روزرسانی قالب درستی ندارد");
  Signature s;
  if (sig->compare(0, 2, "ED") == 0) s.prehashed = true;
  else if (sig->compare(0, 2, "Ed") == 0) s.prehashed = false;
  else return fail("امضای به‌روزرسانی قالب درستی ندارد");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.sig.data(), sig->data() + 10, 64);
  s.trusted_comment = raw_trusted_comment(file_text, kTrusted);
  std::memcpy(s.global_sig.data(), global->data(), 64);
  return s;
}

struct Verifier::State {
  crypto_generichash_state hash;
  std::vector<std::uint8_t> whole;
  bool too_big = false;
};

Verifier::Verifier(Signature sig) : sig_(std::move(sig)), st_(std::make_unique<State>()) {
  sodium_ready();
  crypto_generichash_init(&st_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Verifier::~Verifier() = default;

void Verifier::update(const void* data, std::size_t n) {
  auto p = static_cast<const std::uint8_t*>(data);
  if (sig_.prehashed) {
    crypto_generichash_update(&st_->hash, p, n);
  } else if (st_->whole.size() + n > kMaxLegacyBytes) {
    st_->too_big = true;
  } else {
    st_->whole.insert(st_->whole.end(), p, p + n);
  }
}

Result<void> Verifier::finish(const PublicKey& key) {
  if (!sodium_ready()) return fail("بررسی امضای به‌روزرسانی ممکن نشد");
  if (sig_.key_id != key.key_id) return fail("به‌روزرسانی با کلید دیگری امضا شده است");
  int bad;
  if (sig_.prehashed) {
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&st_->hash, digest, sizeof digest);
    bad = crypto_sign_verify_detached(sig_.sig.data(), digest, sizeof digest, key.key.data());
  } else {
    if (st_->too_big) return fail("فایل به‌روزرسانی برای این نوع امضا بیش از حد بزرگ است");
    bad = crypto_sign_verify_detached(sig_.sig.data(), st_->whole.data(), st_->whole.size(), key.key.data());
  }
  if (bad != 0) return fail("امضای به‌روزرسانی معتبر نیست");
  return verify_trusted_comment(sig_, key);
}

Result<void> verify_trusted_comment(const Signature& sig, const PublicKey& key) {
  if (!sodium_ready()) return fail("بررسی امضای به‌روزرسانی ممکن نشد");
  if (sig.key_id != key.key_id) return fail("به‌روزرسانی با کلید دیگری امضا شده است");
  // The global signature covers the file's signature followed by the comment as signed;
  // a file whose lines were turned into CR LF after signing carries one CR more.
  auto holds = [&](std::string_view comment) {
    std::vector<std::uint8_t> global(sig.sig.begin(), sig.sig.end());
    global.insert(global.end(), comment.begin(), comment.end());
    return crypto_sign_verify_detached(sig.global_sig.data(), global.data(), global.size(), key.key.data()) == 0;
  };
  std::string_view comment = sig.trusted_comment;
  if (holds(comment)) return {};
  if (!comment.empty() && comment.back() == '\r' && holds(comment.substr(0, comment.size() - 1))) return {};
  return fail("امضای به‌روزرسانی معتبر نیست");
}

Result<SignedRelease> parse_signed_release(std::string_view comment) {
  constexpr std::string_view kMissing = "امضای بستهٔ به‌روزرسانی نسخه و سیستم آن را مشخص نمی‌کند";
  SignedRelease r;
  bool have_version = false, have_platform = false;
  auto set = [](std::string& out, bool& seen, std::string_view value) {
    if (seen || value.empty()) return false;
    seen = true;
    out = std::string(value);
    return true;
  };
  // Parsed trimmed: blanks and a CR at the end are no part of a field.
  while (!comment.empty()) {
    auto start = comment.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    auto field = comment.substr(0, comment.find_first_of(" \t\r"));
    comment.remove_prefix(field.size());
    auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    auto name = field.substr(0, colon), value = field.substr(colon + 1);
    if (name == "version" && !set(r.version, have_version, value)) return fail(std::string(kMissing));
    if (name == "platform" && !set(r.platform, have_platform, value)) return fail(std::string(kMissing));
  }
  if (!have_version || !have_platform) return fail(std::string(kMissing));
  return r;
}

std::string release_comment(std::string_view version, std::string_view platform) {
  return "version:" + std::string(version) + " platform:" + std::string(platform);
}

}  // namespace velkor::shell::update
