#include "app/resume.h"

#include "app/autostart.h"
#include "common/json.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/data_folder.h"

namespace velkor::app {

std::filesystem::path resume_note_path() { return store::data_folder() / "resume.json"; }

Result<bool> note_resume(Context& ctx) {
  const auto server_id = ctx.state.tunnel.lock()->server_id;
  if (!server_id) {
    drop_resume_note();
    return false;
  }
  auto request = last_selection_request(ctx.state.settings.copy());
  if (!request) {
    drop_resume_note();
    return false;
  }
  // The tunnel's own server: after a failover it is the one that worked.
  request->server_id = *server_id;
  json note = json::object();
  note["server_id"] = request->server_id;
  note["apps"] = request->apps;
  note["domains"] = request->domains;
  note["at"] = platform::now_unix_ms();
  if (auto w = platform::write_file_atomic(resume_note_path(), note.dump(2)); !w) return fail(w.error());
  logging::info("update.resume_noted", "server_id=" + std::to_string(request->server_id));
  return true;
}

void drop_resume_note() {
  std::error_code ec;
  std::filesystem::remove(resume_note_path(), ec);
}

std::optional<tunnel::ConnectRequest> take_resume_note(std::uint64_t now_ms) {
  auto text = platform::read_file(resume_note_path(), 64 * 1024);
  if (!text) return std::nullopt;
  drop_resume_note();
  auto note = parse_json_strict(*text);
  auto refused = [](const char* why) -> std::optional<tunnel::ConnectRequest> {
    logging::warn("update.resume_skipped", std::string("reason=") + why);
    return std::nullopt;
  };
  if (!note || !note->is_object()) return refused("malformed");
  const json& n = *note;
  if (!n.contains("server_id") || !n["server_id"].is_number_integer() || !n.contains("apps") ||
      !n["apps"].is_string() || !n.contains("domains") || !n["domains"].is_string() || !n.contains("at") ||
      !n["at"].is_number_unsigned())
    return refused("malformed");
  const auto at = n["at"].get<std::uint64_t>();
  const auto life = static_cast<std::uint64_t>(std::chrono::milliseconds(kResumeNoteLife).count());
  if (at > now_ms || now_ms - at > life) return refused("stale");
  tunnel::ConnectRequest r{n["server_id"].get<std::int64_t>(), n["apps"].get<std::string>(),
                           n["domains"].get<std::string>()};
  if (r.apps.empty()) return refused("malformed");
  return r;
}

}  // namespace velkor::app
