#include "app/tray_model.h"

#include <utility>

#include "app/tray_text.h"

namespace velkor::app {

namespace {
TrayNotice drop_notice() {
  return {"drop", "اتصال Velkor قطع شد", "مسیر بازی قطع شد؛ در حال اتصال دوباره…"};
}
const char* state_name(TrayState s) {
  switch (s) {
    case TrayState::connected: return "connected";
    case TrayState::connecting: return "connecting";
    case TrayState::reconnecting: return "reconnecting";
    case TrayState::down: break;
  }
  return "down";
}
TrayNotice reconnected_notice() { return {"reconnected", "اتصال Velkor دوباره برقرار شد", "ترافیک بازی دوباره از مسیر بهینه عبور می‌کند."}; }
TrayNotice gave_up_notice(const std::string& why) {
  return {"gave_up", "اتصال Velkor برقرار نشد", why.empty() ? "اتصال قطع شد و برنمی‌گردد." : why};
}
}  // namespace

std::optional<TrayNotice> TrayModel::set_connected(bool up) {
  const TrayState before = state_;
  if (up || before != TrayState::down) problem_.clear();
  if (up) {
    state_ = TrayState::connected;
    lost_.reset();
    if (before == TrayState::reconnecting) return reconnected_notice();
    return std::nullopt;
  }
  state_ = TrayState::down;
  // Only a tunnel the core gave up on is news; a stop the player asked for is not.
  if (auto why = std::exchange(lost_, std::nullopt); why && before != TrayState::down) return gave_up_notice(*why);
  return std::nullopt;
}

std::optional<TrayNotice> TrayModel::set_reconnecting() {
  const TrayState before = state_;
  problem_.clear();
  state_ = TrayState::reconnecting;
  if (before == TrayState::connected) return drop_notice();
  return std::nullopt;
}

std::optional<TrayNotice> TrayModel::set_connecting() {
  // Up already: a move to another server, or the first sign of a drop the reconnect report names.
  if (state_ == TrayState::down) state_ = TrayState::connecting;
  problem_.clear();
  return std::nullopt;
}

std::optional<TrayNotice> TrayModel::set_problem(const std::string& why) {
  state_ = TrayState::down;
  lost_.reset();
  problem_ = tray_problem_text(why);
  return gave_up_notice(why);
}

std::optional<TrayNotice> TrayModel::on_event(const std::string& event, const json& payload) {
  if (event == "tunnel-lost") {
    lost_ = payload.is_object() && payload.contains("message") && payload["message"].is_string()
                ? payload["message"].get<std::string>()
                : std::string();
    return std::nullopt;
  }
  if (event != "tunnel-state" || !payload.is_string()) return std::nullopt;
  const auto& s = payload.get_ref<const std::string&>();
  if (s == "connected") return set_connected(true);
  if (s == "connecting") return set_connecting();
  if (s == "disconnected" || s == "error") return set_connected(false);
  return std::nullopt;
}

const char* TrayModel::tooltip() const {
  switch (state_) {
    case TrayState::connected: return kTrayConnected;
    case TrayState::connecting: return kTrayConnecting;
    case TrayState::reconnecting: return kTrayReconnecting;
    case TrayState::down: break;
  }
  return problem_.empty() ? kTrayDisconnected : problem_.c_str();
}

const char* TrayModel::icon() const {
  switch (state_) {
    case TrayState::connected: return "connected";
    case TrayState::connecting:
    case TrayState::reconnecting: return "connecting";
    case TrayState::down: break;
  }
  return "down";
}

std::vector<TrayEntry> TrayModel::items() const {
  std::vector<TrayEntry> out{{"show", "نمایش پنجره"}};
  if (state_ == TrayState::down) out.push_back({"connect", "اتصال به آخرین سرور"});
  else out.push_back({"disconnect", "قطع اتصال"});
  out.push_back({"quit", "خروج"});
  return out;
}

TrayNotice kept_in_tray_notice() {
  return {"kept_in_tray", "Velkor در ناحیهٔ اعلان‌ها می‌ماند",
          "با بستن پنجره، اتصال برقرار می‌ماند. برای خروج، از منوی آیکون Velkor «خروج» را بزنید."};
}

json tray_report(const TrayModel& m) {
  json ids = json::array();
  for (const auto& i : m.items()) ids.push_back(i.id);
  return json{{"state", state_name(m.state())}, {"icon", m.icon()}, {"items", ids}};
}

json notice_report(const TrayNotice& n) { return json{{"kind", n.kind}, {"title", n.title}, {"body", n.body}}; }

}  // namespace velkor::app
