// The tunnel profile from a configuration, the chosen programs and the route list.
// Input: configuration NUL programs NUL route list. Names resolve through a stand-in
// that answers loopback addresses or fails, so nothing asks the machine's DNS.
#include "harness.h"
#include "platform/resolver.h"
#include "tunnel/profile.h"

using namespace velkor;

namespace {
Result<std::vector<platform::IpAddress>> stand_in(std::string_view host) {
  if (host.empty() || host.front() == 'x') return fail("no such host");
  std::uint8_t h = 0;
  for (char c : host) h = static_cast<std::uint8_t>(h * 31 + static_cast<std::uint8_t>(c));
  platform::IpAddress v4, v6;
  v4.bytes = {127, h, static_cast<std::uint8_t>(host.size()), 1};
  v6.v6 = true;
  v6.bytes[15] = 1;
  return std::vector<platform::IpAddress>{v4, v6};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::use_scratch_data_folder();
  auto in = fuzz::pieces(data, size, 3);
  platform::Resolver resolver = stand_in;
  auto addresses = tunnel::resolve_route_addresses(in[2], resolver);
  for (std::size_t i = 1; i < addresses.size(); ++i) fuzz::require(addresses[i - 1] < addresses[i]);
  (void)tunnel::build_profile(in[0], in[1], in[2], resolver);
  return 0;
}
