#include "wiresock/engine.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/text.h"
#include "log/log.h"
#include "platform/process.h"

namespace velkor::wiresock {
namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

namespace {
constexpr std::chrono::milliseconds kPollInterval{100};
// The probe's helpers have no time-out of their own; a helper that hangs must not
// hold the window forever, so it is killed after this and counts as failed.
constexpr std::chrono::seconds kProbeHelperLimit{60};

#ifdef _WIN32
constexpr bool kWindowsRules = true;
#else
constexpr bool kWindowsRules = false;
#endif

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
  if constexpr (kWindowsRules) {
    return {fs::path(R"(C:\Program Files\WireSock Secure Connect\command-line\wiresock-connect-cli.exe)"),
            fs::path(R"(C:\Program Files (x86)\WireSock Secure Connect\command-line\wiresock-connect-cli.exe)")};
  }
  return {};
}

std::vector<std::string> split_search_path(std::string_view value, bool windows_rules) {
  std::vector<std::string> out;
  const char sep = windows_rules ? ';' : ':';
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(sep, start);
    if (end == std::string_view::npos) end = value.size();
    std::string entry(value.substr(start, end - start));
    if (windows_rules) std::erase(entry, '"');
    // An empty entry would mean the working folder; an engine is never taken from there.
    if (!entry.empty()) out.push_back(std::move(entry));
    start = end + 1;
  }
  return out;
}

std::optional<fs::path> locate_engine_in(const std::vector<fs::path>& fixed, const std::optional<std::string>& path_env,
                                         bool windows_rules) {
  for (const auto& f : fixed) {
    if (counts(f)) return f;
  }
  if (!path_env) return std::nullopt;
  for (const auto& dir : split_search_path(*path_env, windows_rules)) {
    fs::path cand = fs::path(dir) / kCliName;
    if (counts(cand)) return cand;
  }
  return std::nullopt;
}

std::optional<fs::path> locate_engine() {
  const char* env = std::getenv("PATH");
  std::optional<std::string> value;
  if (env) value = env;
  return locate_engine_in(fixed_engine_locations(), value, kWindowsRules);
}

Result<CommandOutput> run_engine_command(const EngineCommand& cmd, std::chrono::milliseconds timeout) {
  auto started = platform::Process::start(cmd.program, cmd.args);
  if (!started) return fail("اجرای موتور اتصال ناموفق بود: " + started.error());
  auto& proc = **started;
  const auto start = clock::now();
  for (;;) {
    if (auto st = proc.try_wait()) {
      return CommandOutput{st->code, proc.take_stdout(), proc.take_stderr()};
    }
    if (clock::now() - start >= timeout) {
      logging::warn("tunnel.command_timeout", "timeout_ms=" + std::to_string(timeout.count()));
      proc.kill();
      proc.wait();
      return fail("موتور اتصال پاسخ نداد.");
    }
    auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kPollInterval, std::max(left, std::chrono::milliseconds(1))));
  }
}

std::string output_detail(std::string_view out, std::string_view err) {
  std::string text = text::utf8_lossy(out);
  if (text::trim(text).empty()) text = text::utf8_lossy(err);
  auto ls = text::lines(text);
  for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
    auto t = text::trim(*it);
    if (!t.empty()) return std::string(t);
  }
  return {};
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

std::string version_script(const std::string& path) {
  std::string quoted;
  for (char c : path) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "$v = (Get-Item -LiteralPath '" + quoted + "').VersionInfo.ProductVersion; if ($v) { $v }";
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
  s.path = path->string();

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
