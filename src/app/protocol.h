#pragma once
// Messages into the core from outside: the headless host's JSON lines and the page's
// bridge calls. Both are bounded in size and nesting before anything is built.
#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "app/reply.h"
#include "common/json.h"

namespace velkor::app {

constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;

extern const char* const kMessageTooLong;

// One message: a JSON object within the limits, or why it was refused. The id is
// kept as the JSON text it was sent as (2^64 stays 18446744073709551616), also for
// a refused message whose id could still be read, so its sender gets an answer.
struct Message {
  std::optional<json> body;
  std::string id = "null";
  std::string error;  // when refused: one sentence for the sender
};
Message read_message(std::string_view text);

// A line of the headless host: a command, a tray action, or a refusal to answer.
struct Request {
  enum class Kind { command, tray, refused };
  Kind kind = Kind::refused;
  std::string id = "null";  // JSON text, written back as it came
  std::string name;         // the command or tray action
  json args;                // the command's arguments, null when absent
  std::string error;
};
Request parse_request(std::string_view line);

// {"id":ID,"ok":RESULT} or {"id":ID,"err":TEXT}, without the line end.
std::string answer_line(std::string_view id, const Reply& reply);

// The next line of in, without its end. A line longer than max is skipped whole
// (too_long) while memory stays bounded; end when the input is over.
enum class LineStatus { line, too_long, end };
LineStatus read_line(std::istream& in, std::string& line, std::size_t max = kMaxMessageBytes);

}  // namespace velkor::app
