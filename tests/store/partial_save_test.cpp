// A save that fails part-way must leave the previous file exactly as it was.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <functional>

#include "dev/config.h"
#include "store/preferences.h"
#include "store/settings.h"
#include "support/child.h"
#include "support/data_dir.h"

namespace velkor::store {
namespace {
namespace fs = std::filesystem;
using testing::read_text;

#ifdef _WIN32
TEST(PartialSave, PreviousFileSurvivesByteForByte) {
  GTEST_SKIP() << "cutting a write short needs a file size limit (RLIMIT_FSIZE), which Windows lacks";
}
#else

// The save runs in a child whose files cannot grow past `limit` bytes, so the write
// stops part-way with EFBIG (SIGXFSZ ignored) instead of killing the child.
std::optional<int> save_with_size_limit(const std::function<void()>& save, rlim_t limit) {
  return testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 3;
    save();
    return 0;
  });
}

Settings selection(std::string name) {
  Settings s;
  s.last_game_id = 3;
  s.last_app_ids = {15, 21};
  s.custom_name = std::move(name);
  return s;
}

std::vector<dev::DevConfig> configs(int n) {
  std::vector<dev::DevConfig> list;
  for (int i = 1; i <= n; ++i)
    list.push_back({i, "server " + std::to_string(i), "DE",
                    "[Interface]\nPrivateKey = k\n[Peer]\nPublicKey = p\nEndpoint = 127.0.0.1:51820\n"});
  return list;
}

struct DataFile {
  const char* name;
  std::function<void()> save_first;
  std::function<void()> save_other;
  rlim_t limit;  // below the size of either save, so the second one is cut short
};

TEST(PartialSave, PreviousFileSurvivesByteForByte) {
  const DataFile files[] = {
      {"session.json", [] { save_settings(selection("first")); },
       [] { save_settings(selection(std::string(4000, 'x'))); }, 64},
      {"dev-configs.json", [] { dev::save_dev_configs(configs(1)); }, [] { dev::save_dev_configs(configs(40)); },
       64},
      {"preferences.json", [] { (void)save_preferences({.auto_reconnect = false}); },
       [] { (void)save_preferences({.auto_reconnect = true}); }, 8},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    testing::ScopedDataDir dir;
    f.save_first();
    const fs::path path = dir.data() / f.name;
    const std::string before = read_text(path);
    ASSERT_GT(before.size(), f.limit);

    ASSERT_EQ(save_with_size_limit(f.save_other, f.limit), 0) << "the save must fail quietly";
    EXPECT_EQ(read_text(path), before);
    for (const auto& e : fs::directory_iterator(dir.data()))
      EXPECT_TRUE(e.path().filename() == f.name || e.is_directory()) << "left behind: " << e.path();

    // Without the limit the same save goes through.
    f.save_other();
    EXPECT_NE(read_text(path), before);
  }
}

#endif

}  // namespace
}  // namespace velkor::store
