#include "wiresock/engine.h"

#include <cstdio>
#include <cstdlib>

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

std::string output_detail(std::string_view out, std::string_view err) {
  std::string text = text::utf8_lossy(out);
  if (text::trim(text).empty()) text = text::utf8_lossy(err);
  auto ls = text::lines(text);
  for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
    auto t = text::trim(*it);
    if (!t.empty()) return redact_keys(t);
  }
  return {};
}

namespace {
constexpr std::string_view kRedacted = "[redacted]";

bool base64_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The line with its secret-key value cut; the engine may echo a profile line back.
std::string redact_key_line(std::string_view line) {
  const std::string lower = text::ascii_lower(line);
  for (std::string_view name : {"privatekey", "presharedkey"}) {
    auto at = lower.find(name);
    if (at == std::string::npos) continue;
    auto sep = lower.find_first_of("=:", at + name.size());
    if (sep == std::string::npos || !text::trim(lower.substr(at + name.size(), sep - at - name.size())).empty())
      continue;
    std::string out(line.substr(0, sep + 1));
    return out + " " + std::string(kRedacted);
  }
  return std::string(line);
}

// Every 43 base64 digits followed by one "=" that stand alone: a 32-byte key.
std::string redact_bare_keys(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (!base64_digit(s[i])) {
      out += s[i++];
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && base64_digit(s[j])) ++j;
    std::size_t end = j;
    while (end < s.size() && s[end] == '=') ++end;
    bool key = j - i == 43 && end - j == 1;
    out.append(key ? kRedacted : s.substr(i, end - i));
    i = end;
  }
  return out;
}
}  // namespace

std::string redact_keys(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto end = nl == std::string_view::npos ? text.size() : nl;
    out += redact_bare_keys(redact_key_line(text.substr(start, end - start)));
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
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

  s.installed = normalise_version(s.version) == kExpectedVersion && s.service_running;
  return s;
}

}  // namespace velkor::wiresock
