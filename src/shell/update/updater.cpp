#include "shell/update/updater.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "build_config.h"
#include "common/base64.h"
#include "log/log.h"
#include "platform/paths.h"
#include "platform/release.h"
#include "shell/update/minisign.h"

namespace velkor::shell::update {
namespace fs = std::filesystem;
namespace {

constexpr long kManifestTimeoutSeconds = 15;
constexpr std::size_t kMaxManifestBytes = 1u << 20;
const std::string kUserAgent = std::string("Velkor/") + build::kVersion;

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::uint64_t parse_part(std::string_view s, bool& ok) {
  if (s.empty() || s.size() > 18) ok = false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') ok = false;
    else v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (s.size() > 1 && s[0] == '0') ok = false;
  return v;
}

// Common curl set-up: protocols, redirects, user agent, stall detection.
void prepare(CURL* c, const Settings& s, const std::string& url) {
  const char* protos = s.allow_plain_http ? "http,https" : "https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protos);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protos);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(platform::kDownloadStallLimit.count()));
}

struct CurlHandle {
  CURL* c = curl_easy_init();
  ~CurlHandle() {
    if (c) curl_easy_cleanup(c);
  }
};

std::string signature_text(const std::string& field) {
  if (field.rfind("untrusted comment:", 0) == 0) return field;
  return base64_decode(field).value_or(std::string{});
}

// The signed version and platform must be the offered ones, and the version newer
// than the running one: an old package or another platform's cannot pass as an update.
Result<void> check_release(const Signature& sig, const PublicKey& key, const Available& a, const Settings& s) {
  if (auto v = verify_trusted_comment(sig, key); !v) return v;
  auto release = parse_signed_release(sig.trusted_comment);
  if (!release) return fail(release.error());
  auto signed_version = parse_version(release->version);
  auto offered = parse_version(a.version);
  auto current = parse_version(s.current_version);
  if (!signed_version || !offered || compare_versions(*signed_version, *offered) != 0)
    return fail("بستهٔ به‌روزرسانی برای نسخهٔ دیگری امضا شده است و نصب نمی‌شود");
  if (release->platform != s.platform)
    return fail("بستهٔ به‌روزرسانی برای سیستم دیگری امضا شده است و نصب نمی‌شود");
  if (!current || compare_versions(*signed_version, *current) <= 0)
    return fail("بستهٔ به‌روزرسانی از نسخهٔ فعلی برنامه جدیدتر نیست و نصب نمی‌شود");
  return {};
}

}  // namespace

Settings default_settings() {
  Settings s;
  s.endpoint = build::kUpdateEndpoint;
  s.pubkey_base64 = build::kUpdatePubkey;
  s.current_version = build::kVersion;
  s.platform = platform::release_platform();
  s.target = platform::executable_path().value_or(fs::path{});
#if VELKOR_TEST_HOOKS
  const char* test = env("VELKOR_TEST_MODE");
  if (test && std::string_view(test) == "1") {
    if (auto e = env("VELKOR_TEST_UPDATE_ENDPOINT")) {
      s.endpoint = e;
      s.allow_plain_http = true;
    }
    if (auto k = env("VELKOR_TEST_UPDATE_PUBKEY")) s.pubkey_base64 = k;
  }
#endif
  return s;
}

std::optional<Version> parse_version(std::string_view t) {
  if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
  if (auto plus = t.find('+'); plus != std::string_view::npos) t = t.substr(0, plus);
  Version v;
  if (auto dash = t.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(t.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    t = t.substr(0, dash);
  }
  auto d1 = t.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : t.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  bool ok = true;
  v.major = parse_part(t.substr(0, d1), ok);
  v.minor = parse_part(t.substr(d1 + 1, d2 - d1 - 1), ok);
  v.patch = parse_part(t.substr(d2 + 1), ok);
  if (!ok) return std::nullopt;
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre == b.pre) return 0;
  if (a.pre.empty()) return 1;  // a release outranks its pre-releases
  if (b.pre.empty()) return -1;
  // Dot-separated identifiers: numbers numerically and below words.
  std::string_view x = a.pre, y = b.pre;
  while (true) {
    auto px = x.find('.'), py = y.find('.');
    auto ix = x.substr(0, px), iy = y.substr(0, py);
    bool nx = !ix.empty() && ix.find_first_not_of("0123456789") == std::string_view::npos;
    bool ny = !iy.empty() && iy.find_first_not_of("0123456789") == std::string_view::npos;
    int c;
    if (nx && ny) c = ix.size() != iy.size() ? (ix.size() < iy.size() ? -1 : 1) : ix.compare(iy);
    else if (nx != ny) c = nx ? -1 : 1;
    else c = ix.compare(iy);
    if (c != 0) return c < 0 ? -1 : 1;
    if (px == std::string_view::npos || py == std::string_view::npos)
      return px == py ? 0 : (px == std::string_view::npos ? -1 : 1);
    x.remove_prefix(px + 1);
    y.remove_prefix(py + 1);
  }
}

Result<std::optional<Available>> read_manifest(std::string_view body, std::string_view current,
                                              std::string_view platform) {
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return fail("فهرست به‌روزرسانی قالب درستی ندارد");
  const json& m = *parsed;
  auto text = [](const json& o, const char* k) -> std::optional<std::string> {
    auto it = o.find(k);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text(m, "version");
  auto cur = parse_version(current);
  auto offered = version ? parse_version(*version) : std::nullopt;
  if (!offered || !cur) return fail("فهرست به‌روزرسانی نسخهٔ معتبری ندارد");
  if (compare_versions(*offered, *cur) <= 0) return std::optional<Available>{};
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return fail("فهرست به‌روزرسانی قالب درستی ندارد");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return std::optional<Available>{};  // nothing for this system yet
  if (!entry->is_object()) return fail("فهرست به‌روزرسانی قالب درستی ندارد");
  auto url = text(*entry, "url");
  auto sig = text(*entry, "signature");
  if (!url || url->empty() || !sig || sig->empty()) return fail("فهرست به‌روزرسانی نشانی یا امضای بسته را ندارد");
  Available a{*version, text(m, "notes").value_or(""), text(m, "pub_date").value_or(""), *url, *sig};
  return std::optional<Available>{std::move(a)};
}

Result<std::optional<Available>> Updater::check() {
  CurlHandle h;
  if (!h.c) return fail("بررسی به‌روزرسانی ممکن نشد");
  std::string body;
  bool too_big = false;
  prepare(h.c, s_, s_.endpoint);
  curl_easy_setopt(h.c, CURLOPT_TIMEOUT, kManifestTimeoutSeconds);
  using Sink = std::pair<std::string*, bool*>;
  Sink sink{&body, &too_big};
  curl_easy_setopt(h.c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h.c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
    auto* s = static_cast<Sink*>(ud);
    if (s->first->size() + n > kMaxManifestBytes) {
      *s->second = true;
      return 0;
    }
    s->first->append(p, n);
    return n;
  });
  CURLcode rc = curl_easy_perform(h.c);
  long status = 0;
  curl_easy_getinfo(h.c, CURLINFO_RESPONSE_CODE, &status);
  if (too_big) return fail("فهرست به‌روزرسانی بیش از حد بزرگ است");
  if (rc != CURLE_OK) {
    logging::warn("update.check", std::string("error=") + curl_easy_strerror(rc));
    return fail(std::string("دسترسی به سرور به‌روزرسانی ممکن نشد: ") + curl_easy_strerror(rc));
  }
  if (status == 204) return std::optional<Available>{};
  if (status != 200) return fail("سرور به‌روزرسانی پاسخ نامعتبر داد: " + std::to_string(status));
  auto r = read_manifest(body, s_.current_version, s_.platform);
  if (r && *r) logging::info("update.check", "available=" + (*r)->version);
  return r;
}

Result<fs::path> Updater::download(const Available& a, const ProgressFn& progress) {
  auto key = parse_public_key_base64(s_.pubkey_base64);
  if (!key) return fail("کلید عمومی به‌روزرسانی در این نسخه تنظیم نشده است");
  auto sig = parse_signature(signature_text(a.signature));
  if (!sig) return fail(sig.error());
  // Refused before a byte is fetched: the manifest is unsigned, so only the signed
  // comment can say which version and platform a package really is.
  if (auto bound = check_release(*sig, *key, a, s_); !bound) {
    logging::warn("update.download", "error=" + bound.error());
    return fail(bound.error());
  }
  if (s_.target.empty()) return fail("مسیر برنامه پیدا نشد");

  // Staged beside the program, so the final rename stays on one file system.
  std::mt19937_64 rng{std::random_device{}()};
  fs::path staged = s_.target;
  staged += ".update-" + std::to_string(rng() % 1000000000ull);
  std::FILE* f = std::fopen(staged.c_str(), "wbx");
  if (!f) return fail("فایل موقت به‌روزرسانی ساخته نشد");

  struct Sink {
    std::FILE* f;
    Verifier* verifier;
    const ProgressFn* progress;
    CURL* curl;
    std::uint64_t cap;
    bool started = false;
    bool write_failed = false;
    bool too_large = false;
    std::uint64_t written = 0;
    void start() {
      if (started) return;
      started = true;
      curl_off_t len = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      Progress p{Progress::started, std::nullopt};
      if (len >= 0) p.length = static_cast<std::uint64_t>(len);
      if (*progress) (*progress)(p);
    }
  };
  Verifier verifier(*sig);
  CurlHandle h;
  if (!h.c) {
    std::fclose(f);
    fs::remove(staged);
    return fail("دریافت به‌روزرسانی ممکن نشد");
  }
  const platform::DownloadLimits& limits = s_.package_limits;
  Sink sink{f, &verifier, &progress, h.c, limits.max_bytes};
  prepare(h.c, s_, a.url);
  // Whole seconds: curl's stall check counts no finer.
  const auto stall_s = std::max<long>(1, static_cast<long>((limits.stall.count() + 999) / 1000));
  curl_easy_setopt(h.c, CURLOPT_LOW_SPEED_TIME, stall_s);
  curl_easy_setopt(h.c, CURLOPT_CONNECTTIMEOUT, stall_s);
  curl_easy_setopt(h.c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h.c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(h.c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h.c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
    auto* s = static_cast<Sink*>(ud);
    s->start();
    if (n > s->cap - s->written) {
      s->too_large = true;
      return 0;
    }
    if (std::fwrite(p, 1, n, s->f) != n) {
      s->write_failed = true;
      return 0;
    }
    s->written += n;
    s->verifier->update(p, n);
    if (*s->progress) (*s->progress)(Progress{Progress::chunk, static_cast<std::uint64_t>(n)});
    return n;
  });
  CURLcode rc = curl_easy_perform(h.c);
  bool closed = std::fclose(f) == 0;
  auto discard = [&](std::string why) -> Result<fs::path> {
    std::error_code ec;
    fs::remove(staged, ec);
    logging::warn("update.download", "error=" + why);
    return fail(std::move(why));
  };
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return discard("بستهٔ به‌روزرسانی از اندازهٔ مجاز بزرگ‌تر است؛ دریافت لغو شد.");
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return discard("سرور به‌روزرسانی دیگر داده‌ای نمی‌فرستد؛ دریافت متوقف شد. دوباره تلاش کنید.");
  if (rc != CURLE_OK || sink.write_failed || !closed)
    return discard(sink.write_failed || !closed ? "نوشتن فایل به‌روزرسانی ممکن نشد"
                                                : std::string("دریافت به‌روزرسانی کامل نشد: ") + curl_easy_strerror(rc));
  sink.start();  // an empty body still reports its start
  if (progress) progress(Progress{Progress::finished, std::nullopt});
  if (auto v = verifier.finish(*key); !v) return discard(v.error());
  logging::info("update.download", "version=" + a.version + " bytes=" + std::to_string(sink.written));
  return staged;
}

Result<void> Updater::install(const fs::path& staged) {
  std::error_code ec;
  auto perms = fs::status(s_.target, ec).permissions();
  if (ec) perms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec;
  perms |= fs::perms::owner_exec | fs::perms::owner_read;
  fs::permissions(staged, perms, ec);
  if (ec) {
    fs::remove(staged, ec);
    return fail("نصب به‌روزرسانی ممکن نشد: " + ec.message());
  }
  // rename() replaces the file in one step: the old or the new program, never half of one.
  fs::rename(staged, s_.target, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(staged, ignore);
    logging::error("update.install", "error=" + ec.message());
    return fail("نصب به‌روزرسانی ممکن نشد: " + ec.message());
  }
  logging::info("update.install", "target=" + s_.target.string());
  return {};
}

}  // namespace velkor::shell::update
