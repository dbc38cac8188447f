// A pasted server configuration and the stored list of them ("dev-configs.json").
#include "dev/config.h"
#include "common/text.h"
#include "harness.h"

using namespace velkor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto ep = dev::parse_endpoint(input)) {
    fuzz::require(!ep->host.empty() && text::trim(ep->host) == ep->host);
    // No host reaches the log with a control character, a blank or "=".
    for (char ch : ep->host) {
      const auto c = static_cast<unsigned char>(ch);
      fuzz::require(c > 0x20 && c != 0x7F && c != '=');
    }
  }
  (void)dev::find_key_value(input, "PrivateKey");
  // A text that passes validation has what connect needs from it.
  if (dev::validate_conf(input)) fuzz::require(dev::parse_endpoint(input).has_value());

  // The file: whatever loads saves and loads back the same.
  if (auto list = dev::configs_from_text(input)) {
    auto again = dev::configs_from_text(dev::configs_to_text(*list));
    fuzz::require(again && *again == *list);
  }
  return 0;
}
