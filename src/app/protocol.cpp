#include "app/protocol.h"

#include <array>

namespace velkor::app {

const char* const kMessageTooLong = "ورودی بزرگ‌تر از ۱۶ مگابایت است.";

namespace {
const char* const kNotAnObject = "ورودی یک شیء JSON معتبر نیست.";
const char* const kTooDeep = "ورودی بیش از ۶۴ لایهٔ تودرتو دارد.";
}  // namespace

Message read_message(std::string_view text) {
  Message m;
  auto id = member_text(text, "id");
  if (text.size() > kMaxMessageBytes) {
    m.error = kMessageTooLong;
  } else if (auto parsed = parse_json_strict(text); !parsed) {
    m.error = parsed.error() == kJsonTooDeep ? kTooDeep : kNotAnObject;
  } else if (!parsed->is_object()) {
    m.error = kNotAnObject;
    id.reset();
  } else {
    m.body = std::move(*parsed);
  }
  // A refused message's id may sit in broken text: only a value that reads on its own is echoed.
  if (id && (m.body || parse_json_strict(*id))) m.id = std::string(*id);
  return m;
}

Request parse_request(std::string_view line) {
  Message m = read_message(line);
  Request r;
  r.id = std::move(m.id);
  if (!m.body) {
    r.error = std::move(m.error);
    return r;
  }
  json& msg = *m.body;
  if (auto tray = msg.find("tray"); tray != msg.end()) {
    r.kind = Request::Kind::tray;
    if (tray->is_string()) r.name = tray->get<std::string>();
    return r;
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    r.error = "نام دستور داده نشده است.";
    return r;
  }
  r.kind = Request::Kind::command;
  r.name = cmd->get<std::string>();
  if (auto args = msg.find("args"); args != msg.end()) r.args = std::move(*args);
  return r;
}

std::string answer_line(std::string_view id, const Reply& reply) {
  std::string out = "{\"id\":";
  out += id;
  if (reply.ok) out += ",\"ok\":" + dump_compact(reply.value);
  else out += ",\"err\":" + dump_compact(json(reply.error));
  out += '}';
  return out;
}

LineStatus read_line(std::istream& in, std::string& line, std::size_t max) {
  line.clear();
  bool any = false, over = false;
  std::array<char, 16384> buf;
  auto keep = [&](std::streamsize n) {
    if (over || n <= 0) return;
    if (line.size() + static_cast<std::size_t>(n) > max) {
      over = true;
      std::string().swap(line);
    } else {
      line.append(buf.data(), static_cast<std::size_t>(n));
    }
  };
  for (;;) {
    in.getline(buf.data(), buf.size());
    std::streamsize n = in.gcount();
    any = any || n > 0;
    if (in.bad()) return LineStatus::end;
    if (in.eof()) {  // the last line had no end
      keep(n);
      if (!any) return LineStatus::end;
      return over ? LineStatus::too_long : LineStatus::line;
    }
    if (in.fail()) {  // the buffer filled up: the line goes on
      keep(n);
      in.clear();
      continue;
    }
    keep(n - 1);  // the line end was taken, not stored
    return over ? LineStatus::too_long : LineStatus::line;
  }
}

}  // namespace velkor::app
