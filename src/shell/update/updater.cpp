#include "shell/update/updater.h"

#include <cctype>
#include <cstdlib>
#include <random>
#include <vector>

#include "build_config.h"
#include "common/base64.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/release.h"
#include "shell/update/minisign.h"
#include "store/data_folder.h"

namespace velkor::shell::update {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kManifestTimeout{15};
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

bool https_address(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  if (url.size() < kHttps.size()) return false;
  for (std::size_t i = 0; i < kHttps.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kHttps[i]) return false;
  return true;
}

// The staged file read back from disk in pieces, through the hold that is kept until it is
// used: what is checked is what gets installed.
Result<void> verify_file(platform::HeldFile& file, Verifier& verifier, const PublicKey& key) {
  auto read = file.read_pieces([&](const unsigned char* p, std::size_t n) {
    verifier.update(p, n);
    return true;
  });
  if (!read) return fail("فایل به‌روزرسانی خوانده نشد");
  return verifier.finish(key);
}

// Packages of earlier updates (started or abandoned) are of no further use.
void clear_downloads(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) fs::remove(it->path(), ec);
}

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
  if (s.platform.rfind("windows", 0) == 0) {
    s.install_by_setup = true;
    s.downloads = store::data_folder() / "updates";
    s.start_setup = platform::start_elevated;
  }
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
  // A build without an update address never looks anything up.
  if (s_.endpoint.empty()) return std::optional<Available>{};
  if (!s_.allow_plain_http && !https_address(s_.endpoint)) return fail("نشانی سرور به‌روزرسانی امن (https) نیست");
  auto client = platform::HttpClient::create({kUserAgent, kManifestTimeout});
  if (!client) return fail("بررسی به‌روزرسانی ممکن نشد");
  auto got = client->send({"GET", s_.endpoint, {}, std::nullopt});
  if (!got.ok()) {
    logging::warn("update.check", "error=no answer");
    return fail("دسترسی به سرور به‌روزرسانی ممکن نشد");
  }
  const auto& reply = *got.response;
  if (reply.status == 204) return std::optional<Available>{};
  if (reply.status != 200) return fail("سرور به‌روزرسانی پاسخ نامعتبر داد: " + std::to_string(reply.status));
  if (reply.body.size() > kMaxManifestBytes) return fail("فهرست به‌روزرسانی بیش از حد بزرگ است");
  if (!reply.body_complete) return fail("دسترسی به سرور به‌روزرسانی ممکن نشد");
  auto r = read_manifest(reply.body, s_.current_version, s_.platform);
  if (r && *r) logging::info("update.check", logging::field("available", (*r)->version));
  return r;
}

Result<Staged> Updater::download(const Available& a, const ProgressFn& progress) {
  auto key = parse_public_key_base64(s_.pubkey_base64);
  if (!key) return fail("کلید عمومی به‌روزرسانی در این نسخه تنظیم نشده است");
  auto sig = parse_signature(signature_text(a.signature));
  if (!sig) return fail(sig.error());
  // Refused before a byte is fetched: the manifest is unsigned, so only the signed
  // comment can say which version and platform a package really is.
  if (auto bound = check_release(*sig, *key, a, s_); !bound) {
    logging::warn("update.download", logging::field("error", bound.error()));
    return fail(bound.error());
  }
  if (s_.target.empty()) return fail("مسیر برنامه پیدا نشد");

  std::mt19937_64 rng{std::random_device{}()};
  fs::path staged;
  if (s_.install_by_setup) {
    // In the user's own data folder: the program's folder is not theirs to write.
    if (s_.downloads.empty() || !platform::create_private_folders(s_.downloads))
      return fail("پوشهٔ دریافت به‌روزرسانی ساخته نشد");
    clear_downloads(s_.downloads);
    staged = s_.downloads / ("Velkor-Setup-" + a.version + "-" + std::to_string(rng() % 1000000000ull) + ".exe");
  } else {
    // Staged beside the program, so the final rename stays on one file system.
    staged = s_.target;
    staged += ".update-" + std::to_string(rng() % 1000000000ull);
  }

  platform::DownloadLimits limits = s_.package_limits;
  limits.https_only = !s_.allow_plain_http;
  platform::DownloadEvents events;
  std::uint64_t reported = 0;
  events.on_head = [&](const platform::DownloadHead& head) {
    if (head.status != 200) return false;
    Progress p{Progress::started, std::nullopt};
    if (head.length > 0) p.length = head.length;
    if (progress) progress(p);
    return true;
  };
  events.on_piece = [&](std::uint64_t written) {
    if (progress) progress(Progress{Progress::chunk, written - reported});
    reported = written;
  };
  auto dl = platform::download_to_file(a.url, staged, kUserAgent, events, limits);
  auto discard = [&](std::string why) -> Result<Staged> {
    std::error_code ec;
    fs::remove(staged, ec);
    logging::warn("update.download", logging::field("error", why));
    return fail(std::move(why));
  };
  switch (dl.fault) {
    case platform::DownloadFault::none:
      break;
    case platform::DownloadFault::too_large:
      return discard("بستهٔ به‌روزرسانی از اندازهٔ مجاز بزرگ‌تر است؛ دریافت لغو شد.");
    case platform::DownloadFault::stalled:
      return discard("سرور به‌روزرسانی دیگر داده‌ای نمی‌فرستد؛ دریافت متوقف شد. دوباره تلاش کنید.");
    case platform::DownloadFault::file:
      return discard("نوشتن فایل به‌روزرسانی ممکن نشد: " + dl.error);
    case platform::DownloadFault::stopped:
      return discard("دریافت به‌روزرسانی کامل نشد: " + dl.head.status_error());
    case platform::DownloadFault::client:
    case platform::DownloadFault::network:
    case platform::DownloadFault::body:
    case platform::DownloadFault::cancelled:  // the updater asks for no cancel; kept whole all the same
      return discard("دریافت به‌روزرسانی کامل نشد: " + dl.error);
  }
  if (progress) progress(Progress{Progress::finished, std::nullopt});
  auto held = platform::HeldFile::open(staged);
  if (!held) return discard("فایل به‌روزرسانی خوانده نشد");
  auto hold = std::make_shared<platform::HeldFile>(std::move(*held));
  Verifier verifier(*sig);
  if (auto v = verify_file(*hold, verifier, *key); !v) {
    hold.reset();
    return discard(v.error());
  }
  logging::info("update.download", logging::field("version", a.version) + " bytes=" + std::to_string(dl.written));
  // Replace-in-place renames the file, which a hold would forbid on Windows.
  if (!s_.install_by_setup) hold.reset();
  return Staged{staged, std::move(hold)};
}

Result<void> Updater::install(const Staged& staged) {
  if (s_.install_by_setup) {
    // Still held: the file started is the one whose signature was checked.
    if (!staged.hold || !s_.start_setup) return fail("بستهٔ به‌روزرسانی بررسی‌شده در دست نیست؛ دوباره دریافت کنید");
    auto started = s_.start_setup(staged.file, kSetupUpdateArgs);
    if (!started) {
      staged.hold->close();
      std::error_code ec;
      fs::remove(staged.file, ec);
      if (started.error() == platform::kElevationDeclined) {
        logging::info("update.install", "declined");
        return fail("نصب به‌روزرسانی لغو شد. نسخهٔ فعلی Velkor بدون تغییر سر جایش است.");
      }
      logging::error("update.install", logging::field("error", started.error()));
      return fail("برنامهٔ نصب به‌روزرسانی اجرا نشد: " + started.error() + ". نسخهٔ فعلی Velkor بدون تغییر سر جایش است.");
    }
    logging::info("update.install", logging::field("setup", platform::path_utf8(staged.file)));
    return {};
  }
  if (auto r = platform::replace_program(staged, s_.target); !r) {
    logging::error("update.install", logging::field("error", r.error()));
    return fail("نصب به‌روزرسانی ممکن نشد: " + r.error());
  }
  logging::info("update.install", logging::field("target", platform::path_utf8(s_.target)));
  return {};
}

}  // namespace velkor::shell::update
