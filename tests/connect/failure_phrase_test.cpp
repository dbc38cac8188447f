#include <gtest/gtest.h>

#include "tunnel/controller.h"

namespace velkor::tunnel {
namespace {

TEST(ConnectOutput, FailurePhrasesInAnyCase) {
  const std::vector<std::pair<const char*, bool>> rows = {
      {"Failed to connect", true},
      {"ERROR: CONNECTION FAILED after 3 tries", true},
      {"unable to connect to endpoint", true},
      {"Tunnel is up", false},
      {"", false},
      {"failed to  connect", false},  // the phrases are matched as written
      {"connected", false},
  };
  for (const auto& [detail, failed] : rows) EXPECT_EQ(names_connect_failure(detail), failed) << detail;
}

}  // namespace
}  // namespace velkor::tunnel
