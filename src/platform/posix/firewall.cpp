#include "platform/firewall.h"

namespace velkor::platform {

namespace {
// The program is a Windows one: on Linux there is no per-program firewall to ask.
class NoFirewall final : public Firewall {
 public:
  Result<void> block(const std::string&, const std::filesystem::path&) override { return fail(kWhy); }
  Result<void> remove(const std::string&) override { return {}; }

 private:
  static constexpr const char* kWhy = "no per-program firewall on this system";
};
}  // namespace

std::unique_ptr<Firewall> system_firewall() { return std::make_unique<NoFirewall>(); }

}  // namespace velkor::platform
