// What the engine's programs print, as the tunnel and the status probe read it.
// Input: stdout NUL stderr NUL a version or search-path text.
#include <cstring>

#include "harness.h"
#include "platform/process.h"
#include "tunnel/controller.h"
#include "wiresock/engine.h"

using namespace velkor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto in = fuzz::pieces(data, size, 3);
  auto detail = wiresock::output_detail(in[0], in[1]);
  // One trimmed line, fit for a log line and a message.
  fuzz::require(detail.find('\n') == std::string::npos);
  (void)tunnel::names_connect_failure(detail);

  // A key the engine echoes on its own never survives into a log line. Copies glued to
  // other base64 text in the input are not keys and may stay, so only the added one counts.
  const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + 1)) ++n;
    return n;
  };
  std::string around = std::string(in[0]) + "\n" + std::string(in[1]);
  auto redacted = wiresock::redact_keys(std::string(in[0]) + " " + key + "\n" + std::string(in[1]));
  fuzz::require(count(redacted) <= count(around));
  fuzz::require(wiresock::redact_keys(redacted) == redacted);

  // Split over a line break or an escaped one, the key still goes whole.
  const std::size_t split = in[2].empty() ? 20 : 1 + static_cast<unsigned char>(in[2][0]) % 42;
  for (std::string_view brk : {"\n", "\\n", " \r\n  "}) {
    const std::string piece = key.substr(0, split) + std::string(brk) + key.substr(split);
    auto pieces = [&](const std::string& s) {
      std::size_t n = 0;
      for (auto at = s.find(piece); at != std::string::npos; at = s.find(piece, at + 1)) ++n;
      return n;
    };
    auto out = wiresock::redact_keys(std::string(in[0]) + " " + piece + "\n" + std::string(in[1]));
    fuzz::require(pieces(out) <= pieces(around));
    fuzz::require(wiresock::redact_keys(out) == out);
  }

  // The profile's known values, whatever the text: still idempotent.
  const auto secrets = wiresock::profile_secrets(in[2]);
  auto known = wiresock::redact_keys(in[0], secrets);
  fuzz::require(wiresock::redact_keys(known, secrets) == known);
  for (const auto& secret : secrets)
    if (secret.size() >= wiresock::kMinKnownSecret) fuzz::require(known.find(secret) == std::string::npos);

  int code = 0;
  if (!in[2].empty()) std::memcpy(&code, in[2].data(), std::min(sizeof code, in[2].size()));
  (void)wiresock::exit_status_text(code);
  (void)wiresock::normalise_version(in[2]);
  (void)platform::split_search_path(in[2], true);
  (void)platform::split_search_path(in[2], false);
  (void)wiresock::version_script(std::string(in[2]));
  return 0;
}
