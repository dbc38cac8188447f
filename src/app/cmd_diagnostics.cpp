#include "app/commands.h"
#include "app/diagnostics.h"
#include "build_config.h"
#include "common/text.h"
#include "log/log.h"
#include "platform/paths.h"
#include "platform/release.h"

namespace velkor::app {

namespace {

Reply diagnostics_path(Context&, const Args&) {
  auto folder = logging::log_folder();
  if (!folder) return Reply::failure("پوشهٔ گزارش‌ها هنوز معلوم نیست.");
  return Reply::success(platform::path_utf8(*folder));
}

Reply diagnostics_report(Context&, const Args&) {
  std::vector<std::string> raw;
  for (const auto& l : logging::last_lines(kDiagnosticsLines)) raw.push_back(text::utf8_lossy(l));
  const auto home = platform::home_folder();
  json lines = json::array();
  for (auto& l : report_lines(raw, home ? platform::path_utf8(*home) : "", platform::kHomeMark))
    lines.push_back(std::move(l));
  // Where the page sends it: the release's support address, empty when it names none.
  return Reply::success(json{{"version", std::string(build::kVersion)},
                             {"platform", platform::release_platform()},
                             {"lines", std::move(lines)},
                             {"support", std::string(build::kSupportAddress)}});
}

}  // namespace

void register_diagnostics_commands(Dispatcher& d) {
  // Only the program's own files: answered beside a slow engine call.
  d.add({"diagnostics_path", {}, diagnostics_path, {}, false, Lane::state});
  d.add({"diagnostics_report", {}, diagnostics_report, {}, false, Lane::state});
}

}  // namespace velkor::app
