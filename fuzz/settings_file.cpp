// The user's settings file ("session.json"): whatever loads saves and loads back the same.
#include "common/json.h"
#include "harness.h"
#include "store/settings.h"

using namespace velkor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto s = store::settings_from_text(input);
  if (!s) return 0;
  auto again = store::settings_from_text(dump_pretty(store::settings_to_json(*s)));
  fuzz::require(again && *again == *s);
  return 0;
}
