// The tunnel profile from a configuration, the chosen programs and the route list.
// Input: configuration NUL programs NUL route list. Names resolve through a stand-in
// that answers loopback addresses or fails, so nothing asks the machine's DNS.
#include "common/text.h"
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
  // The IPv6 guard joins a peer at most once (the programs' text is copied in as it is).
  auto count = [](std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  if (auto profile = tunnel::build_profile(in[0], in[1], in[2], resolver)) {
    std::size_t peers = 0;
    for (auto line : text::lines(in[0])) peers += text::iequals_ascii(text::trim(line), "[peer]") ? 1 : 0;
    fuzz::require(count(*profile, "::/0") <= count(in[0], "::/0") + count(in[1], "::/0") + peers);
  }
  return 0;
}
