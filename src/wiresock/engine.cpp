#include "wiresock/engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>
#include <cstdlib>

#include "common/base64.h"
#include "common/text.h"
#include "log/log.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace velkor::wiresock {
namespace fs = std::filesystem;

namespace {
// The probe's helpers have no time-out of their own; a helper that hangs must not
// hold the window forever, so it is killed after this and counts as failed.
constexpr std::chrono::seconds kProbeHelperLimit{60};

bool counts(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

struct HelperRun {
  bool ran = false;
  int code = -1;
  std::string out;
};

// Runs a probe helper to its end (or the safety limit) and captures stdout.
HelperRun run_helper(const fs::path& program, const std::vector<std::string>& args) {
  HelperRun r;
  auto p = platform::Process::start(program, args);
  if (!p) return r;
  auto& proc = **p;
  auto st = proc.wait_for(kProbeHelperLimit);
  if (!st) {
    proc.kill();
    proc.wait();
    return r;
  }
  r.ran = true;
  r.code = st->code;
  r.out = proc.take_stdout();
  return r;
}
}  // namespace

std::vector<fs::path> fixed_engine_locations() {
  if constexpr (platform::kWindowsSearchRules) {
    return {fs::path(R"(C:\Program Files\WireSock Secure Connect\command-line\wiresock-connect-cli.exe)"),
            fs::path(R"(C:\Program Files (x86)\WireSock Secure Connect\command-line\wiresock-connect-cli.exe)")};
  }
  return {};
}

std::optional<fs::path> locate_engine_in(const std::vector<fs::path>& fixed, const std::optional<std::string>& path_env,
                                         bool windows_rules) {
  for (const auto& f : fixed) {
    if (counts(f)) return f;
  }
  if (!path_env) return std::nullopt;
  for (const auto& dir : platform::split_search_path(*path_env, windows_rules)) {
    fs::path cand = platform::path_from_utf8(dir) / kCliName;
    if (counts(cand)) return cand;
  }
  return std::nullopt;
}

std::optional<fs::path> locate_engine() {
  return locate_engine_in(fixed_engine_locations(), platform::environment_variable("PATH"),
                          platform::kWindowsSearchRules);
}

Result<CommandOutput> run_engine_command(const EngineCommand& cmd, std::chrono::milliseconds timeout) {
  auto started = platform::Process::start(cmd.program, cmd.args);
  if (!started) return fail("اجرای موتور اتصال ناموفق بود: " + started.error());
  auto& proc = **started;
  if (auto st = proc.wait_for(timeout)) return CommandOutput{st->code, proc.take_stdout(), proc.take_stderr()};
  logging::warn("tunnel.command_timeout", "timeout_ms=" + std::to_string(timeout.count()));
  proc.kill();
  proc.wait();
  return fail("موتور اتصال پاسخ نداد.");
}

std::string output_detail(std::string_view out, std::string_view err, const std::vector<std::string>& secrets) {
  std::string text = text::utf8_lossy(out);
  if (text::trim(text).empty()) text = text::utf8_lossy(err);
  // The whole text first: a key split over the last two lines is seen whole.
  const std::string redacted = redact_keys(text, secrets);
  auto ls = text::lines(redacted);
  for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
    auto t = text::trim(*it);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

namespace {
constexpr std::string_view kRedacted = "[redacted]";
// A WireGuard key is 43 base64 digits and "=", or 64 hex digits; any run this long of
// the digits they are written in is taken for one, whatever it is glued to.
constexpr std::size_t kKeyDigits = 43;
constexpr std::size_t kHexKeyDigits = 64;

bool base64_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The line with its secret-key value cut; the engine may echo a profile line back,
// in the profile's form or the "private_key=" form of the kernel's interface.
std::string redact_key_line(std::string_view line) {
  const std::string lower = text::ascii_lower(line);
  std::size_t cut = std::string::npos;
  for (std::string_view name : {"privatekey", "presharedkey", "private_key", "preshared_key"}) {
    for (auto at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      auto sep = lower.find_first_of("=:", at + name.size());
      if (sep == std::string::npos) break;
      if (!text::trim(lower.substr(at + name.size(), sep - at - name.size())).empty()) continue;
      cut = std::min(cut, sep);
      break;
    }
  }
  if (cut == std::string::npos) return std::string(line);
  return std::string(line.substr(0, cut + 1)) + " " + std::string(kRedacted);
}

struct Run {
  std::size_t begin, end;  // base64 digits and the "=" after them
  std::size_t digits;
};

// An escaped control character ("\\n", "\\r", "\\t") as a log line or a JSON text writes
// one: its letter is not a key digit.
bool escape_at(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && s[i] == '\\' && (s[i + 1] == 'n' || s[i + 1] == 'r' || s[i + 1] == 't');
}

// Past a line break at i, with the blanks around it: a real one, or "\\n" (also "\\r\\n")
// escaped as the log and JSON write it. Nothing when no break stands there.
std::optional<std::size_t> after_break(std::string_view s, std::size_t i) {
  auto blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || (escape_at(s, i) && s[i + 1] != 'n')))
      i += s[i] == '\\' ? 2 : 1;
  };
  blanks();
  if (i < s.size() && s[i] == '\n') {
    ++i;
  } else if (escape_at(s, i) && s[i + 1] == 'n') {
    i += 2;
  } else {
    return std::nullopt;
  }
  blanks();
  return i;
}

// Where the run that ends at i continues past a line break, when one starts there.
std::optional<std::size_t> continues_at(std::string_view s, std::size_t i) {
  auto next = after_break(s, i);
  if (next && *next < s.size() && base64_digit(s[*next])) return next;
  return std::nullopt;
}

// Every run of key digits as long as a key, also when line breaks split it.
std::string redact_bare_keys(std::string_view s) {
  std::vector<Run> runs;
  for (std::size_t i = 0; i < s.size();) {
    if (escape_at(s, i)) {
      i += 2;
      continue;
    }
    if (!base64_digit(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && base64_digit(s[j])) ++j;
    std::size_t end = j;
    while (end < s.size() && s[end] == '=') ++end;
    runs.push_back({i, end, j - i});
    i = end;
  }
  std::vector<bool> secret(runs.size(), false);
  for (std::size_t a = 0; a < runs.size();) {
    // The runs that follow each other across line breaks, taken together until they
    // are as long as a key: the first word of the line after a whole key is not part of it.
    std::size_t b = a, digits = runs[a].digits;
    while (digits < kKeyDigits && b + 1 < runs.size() && continues_at(s, runs[b].end) == runs[b + 1].begin)
      digits += runs[++b].digits;
    if (digits >= kKeyDigits)
      for (std::size_t k = a; k <= b; ++k) secret[k] = true;
    a = b + 1;
  }
  // Hex digits are base64 digits too, and a hex key is longer: its pieces across line
  // breaks are joined on their own, so no piece past the first 43 digits stays.
  auto hex_run = [&](const Run& r) {
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(r.begin),
                       s.begin() + static_cast<std::ptrdiff_t>(r.begin + r.digits),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  };
  for (std::size_t a = 0; a < runs.size();) {
    if (!hex_run(runs[a])) {
      ++a;
      continue;
    }
    std::size_t b = a, digits = runs[a].digits;
    while (digits < kHexKeyDigits && b + 1 < runs.size() && continues_at(s, runs[b].end) == runs[b + 1].begin &&
           hex_run(runs[b + 1]))
      digits += runs[++b].digits;
    if (digits >= kHexKeyDigits)
      for (std::size_t k = a; k <= b; ++k) secret[k] = true;
    a = b + 1;
  }
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (!secret[k]) continue;
    out.append(s.substr(at, runs[k].begin - at));
    out.append(kRedacted);
    at = runs[k].end;
  }
  out.append(s.substr(at));
  return out;
}

// A secret worth looking for: base64 digits only, so no match can run into the brackets
// of "[redacted]" and a second pass finds nothing new.
bool known_secret(std::string_view secret) {
  return secret.size() >= kMinKnownSecret && std::all_of(secret.begin(), secret.end(), base64_digit) &&
         kRedacted.find(secret) == std::string_view::npos;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One way a known value may be written: its base64, the url-safe base64 of the same
// bytes, or their hex (either case).
struct Form {
  std::string digits;
  bool any_case = false;
};

std::vector<Form> forms_of(const std::string& secret) {
  std::vector<Form> out{{secret, false}};
  std::string url = secret;
  std::replace(url.begin(), url.end(), '+', '-');
  std::replace(url.begin(), url.end(), '/', '_');
  if (url != secret) out.push_back({url, false});
  std::string padded = secret;
  while (padded.size() % 4 != 0) padded += '=';
  if (auto bytes = base64_decode(padded); bytes && bytes->size() >= kMinKnownSecret / 2) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : *bytes) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    out.push_back({hex, true});
  }
  return out;
}

// The end of the form written from at on, read across line breaks, or nothing.
std::optional<std::size_t> form_at(std::string_view s, std::size_t at, const Form& f) {
  auto same = [&](char a, char b) { return f.any_case ? ascii_lower(a) == b : a == b; };
  std::size_t i = at;
  for (std::size_t k = 0; k < f.digits.size(); ++k) {
    if (i < s.size() && same(s[i], f.digits[k])) {
      ++i;
      continue;
    }
    auto next = k == 0 ? std::nullopt : after_break(s, i);
    if (!next || *next >= s.size() || !same(s[*next], f.digits[k])) return std::nullopt;
    i = *next + 1;
  }
  return i;
}

// Every place a known secret stands, in any of its forms, with the "=" padding after it.
std::string redact_known(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (!known_secret(secret)) continue;
    for (const auto& f : forms_of(secret)) {
      for (std::size_t at = 0; at < text.size(); ++at) {
        auto end = form_at(text, at, f);
        if (!end) continue;
        while (*end < text.size() && text[*end] == '=') ++*end;
        text.replace(at, *end - at, kRedacted);
        at += kRedacted.size() - 1;
      }
    }
  }
  return text;
}

}  // namespace

std::vector<std::string> profile_secrets(std::string_view conf) {
  std::vector<std::string> out;
  for (auto line : text::lines(conf)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = text::ascii_lower(text::trim(line.substr(0, eq)));
    if (name != "privatekey" && name != "presharedkey") continue;
    auto value = text::trim(line.substr(eq + 1));
    while (!value.empty() && value.back() == '=') value.remove_suffix(1);
    if (known_secret(value)) out.emplace_back(value);
  }
  return out;
}

std::string redact_keys(std::string_view text, const std::vector<std::string>& secrets) {
  // Over the whole text before any line is rewritten: a key split over lines is only
  // seen whole while all of its parts are still there.
  const std::string known = redact_bare_keys(redact_known(std::string(text), secrets));
  std::string lines;
  lines.reserve(known.size());
  std::size_t start = 0;
  while (start < known.size()) {
    auto nl = known.find('\n', start);
    auto end = nl == std::string::npos ? known.size() : nl;
    lines += redact_key_line(std::string_view(known).substr(start, end - start));
    if (nl == std::string::npos) break;
    lines += '\n';
    start = nl + 1;
  }
  return lines;
}

std::string exit_status_text(int code) {
  auto u = static_cast<std::uint32_t>(code);
  if (u & 0x8000'0000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", u);
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(u);
}

std::string engine_status_fields(const EngineStatus& s) {
  return logging::field("path", s.path.value_or("none")) + " " + logging::field("version", s.version) +
         " service_running=" + (s.service_running ? "true" : "false");
}

json engine_status_json(const EngineStatus& s) {
  json j = json::object();
  j["installed"] = s.installed;
  j["path"] = s.path ? json(*s.path) : json(nullptr);
  j["version"] = s.version;
  j["serviceRunning"] = s.service_running;
  return j;
}

std::string powershell_quote(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t n = 0;
    if (text[i] == '\'') {
      n = 1;
    } else if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size()) {
      // U+2018 to U+201B in UTF-8: E2 80 98..9B.
      auto last = static_cast<unsigned char>(text[i + 2]);
      if (last >= 0x98 && last <= 0x9B) n = 3;
    }
    if (n == 0) {
      out += text[i];
      continue;
    }
    out.append(text.substr(i, n));
    out.append(text.substr(i, n));
    i += n - 1;
  }
  out += '\'';
  return out;
}

std::string version_script(const std::string& path) {
  return "$v = (Get-Item -LiteralPath " + powershell_quote(path) + ").VersionInfo.ProductVersion; if ($v) { $v }";
}

std::string normalise_version(std::string_view v) {
  auto t = text::trim(v);
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  auto cut = t.find_first_of(" +-");
  if (cut != std::string_view::npos) t = t.substr(0, cut);
  return std::string(t);
}

EngineStatus probe_engine() {
  EngineStatus s;
  auto path = locate_engine();
  if (!path) return s;
  s.path = platform::path_utf8(*path);

  auto ver = run_helper("powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", version_script(*s.path)});
  s.version = "unknown";
  if (ver.ran && ver.code == 0) {
    std::string decoded = text::utf8_lossy(ver.out);
    auto t = text::trim(decoded);
    if (!t.empty()) s.version = std::string(t);
  }

  auto sc = run_helper("sc.exe", {"query", kServiceName});
  s.service_running = sc.ran && sc.code == 0 && sc.out.find("RUNNING") != std::string::npos;
  s.service_starting = sc.ran && sc.code == 0 && sc.out.find("START_PENDING") != std::string::npos;

  s.installed = normalise_version(s.version) == kExpectedVersion && s.service_running;
  return s;
}

}  // namespace velkor::wiresock
