#include <regex>

#include "app/commands.h"
#include "app/diagnostics.h"
#include "build_config.h"
#include "common/text.h"
#include "log/log.h"
#include "platform/paths.h"
#include "platform/release.h"
#include "wiresock/engine.h"

namespace velkor::app {

std::string redact_secrets(std::string_view line) {
  // name=value, name: value and "name":"value", for names ending in token (accessToken,
  // verificationToken), password or secret, and the authorization header; then any bearer
  // value left.
  static const std::string kName = R"re(((?:[a-z_]*(?:token|password|passwd|secret)|authorization)"?\s*[=:]\s*))re";
  static const std::regex kQuoted(kName + R"re("[^"]*")re", std::regex::icase);
  static const std::regex kBare(kName + R"re((?:bearer\s+)?'?[^\s,;&"'\[]+'?)re", std::regex::icase);
  static const std::regex kBearer(R"re((bearer\s+)[a-z0-9._~+/=-]+)re", std::regex::icase);
  std::string out = wiresock::redact_keys(line);
  out = std::regex_replace(out, kQuoted, "$1\"[redacted]\"");
  out = std::regex_replace(out, kBare, "$1[redacted]");
  return std::regex_replace(out, kBearer, "$1[redacted]");
}

namespace {

Reply diagnostics_path(Context&, const Args&) {
  auto folder = logging::log_folder();
  if (!folder) return Reply::failure("پوشهٔ گزارش‌ها هنوز معلوم نیست.");
  return Reply::success(platform::path_utf8(*folder));
}

Reply diagnostics_report(Context&, const Args&) {
  json lines = json::array();
  for (const auto& l : logging::last_lines(kDiagnosticsLines)) lines.push_back(redact_secrets(text::utf8_lossy(l)));
  return Reply::success(json{{"version", build::kVersion}, {"platform", platform::release_platform()}, {"lines", std::move(lines)}});
}

}  // namespace

void register_diagnostics_commands(Dispatcher& d) {
  // Only the program's own files: answered beside a slow engine call.
  d.add({"diagnostics_path", {}, diagnostics_path, {}, false, Lane::state});
  d.add({"diagnostics_report", {}, diagnostics_report, {}, false, Lane::state});
}

}  // namespace velkor::app
