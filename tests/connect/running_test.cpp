// A chosen program already running when the tunnel comes up: the connect answer names it,
// since its open connections stay on the direct path until it is started again.
#include <gtest/gtest.h>

#include "connect/rig.h"
#include "platform/process.h"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using namespace velkor::testing;

// The platform suite's child under a game's name, beside the original so that (under
// Wine) it finds the same libraries; removed with the object.
struct NamedCopy {
  explicit NamedCopy(const std::string& name) : path(test_child_program().parent_path() / name) {
    fs::copy_file(test_child_program(), path, fs::copy_options::overwrite_existing);
  }
  ~NamedCopy() {
    std::error_code ec;
    fs::remove(path, ec);
  }
  NamedCopy(const NamedCopy&) = delete;
  NamedCopy& operator=(const NamedCopy&) = delete;
  fs::path path;
};

TEST(RunningAtConnect, TheAnswerNamesChosenProgramsAlreadyRunning) {
  // A space in the name, and a stamp so that parallel runs never share the file.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count() % 1'000'000'007;
  const std::string name = "Shooter Game " + std::to_string(stamp) + ".exe";
  NamedCopy game(name);
  auto child = platform::Process::start(game.path, {"sleep"});
  ASSERT_TRUE(child) << child.error();

  Rig rig(/*engine_installed=*/true);
  // Spelled in another case in the list: Windows image names are not case-kept.
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto r = rig.connect(rig.server_id, "launcher.exe, " + upper);
  EXPECT_EQ(r.value("ok", json()), (json{{"state", "connected"}, {"running", {upper}}})) << r.dump();

  // Once it has ended the answer is the plain state again.
  (*child)->kill();
  (*child)->wait();
  r = rig.connect(rig.server_id, "launcher.exe, " + upper);
  EXPECT_EQ(r.value("ok", json()), "connected") << r.dump();
}

}  // namespace
}  // namespace velkor
