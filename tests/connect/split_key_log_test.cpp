// The engine echoes the profile's private key across several lines of a failed connect:
// neither the answer, the log nor the program's stderr keeps any piece of it.
#include <gtest/gtest.h>

#include "connect/rig.h"

namespace velkor::testing {
namespace {

const std::string kKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";

TEST(SplitKey, AFailedConnectLogsNoPieceOfIt) {
  struct Row {
    const char* name;
    std::vector<std::size_t> lengths;  // of the pieces, one a line
  } rows[] = {
      {"three lines", {15, 15, 14}},
      {"four lines", {11, 11, 11, 11}},
  };
  std::string conf = kStandInConf;
  conf.replace(conf.find("c3RhbmQtaW4ga2V5IGZvciB0ZXN0cyBvbmx5"), 36, kKey);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false);
    const std::int64_t id = rig.save("Berlin", conf);
    std::vector<std::string> pieces;
    std::string err = "failed to connect: bad key in profile:\n";
    std::size_t at = 0;
    for (auto n : row.lengths) {
      pieces.push_back(kKey.substr(at, n));
      err += pieces.back() + "\n";
      at += n;
    }
    // Nothing on stdout: the failure's detail is taken from stderr.
    rig.machine.knob("connect.out", "");
    rig.machine.knob("connect.err", err);
    rig.machine.knob("connect.code", "1");
    auto r = rig.connect(id);
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_EQ(rig.core->close_and_wait(), 0);
    std::string log;
    for (const auto& l : log_lines(rig.machine.data())) log += l + "\n";
    ASSERT_NE(log.find("tunnel.engine.connect_exit success=false"), std::string::npos) << log;
    for (const auto& piece : pieces) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(r.dump().find(piece), std::string::npos) << r.dump();
      EXPECT_EQ(log.find(piece), std::string::npos) << log;
      EXPECT_EQ(rig.core->stderr_text().find(piece), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velkor::testing
