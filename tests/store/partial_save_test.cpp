// A save that fails part-way must leave the previous file exactly as it was.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#endif

#include <functional>

#include "dev/config.h"
#include "store/preferences.h"
#include "store/settings.h"
#include "support/child.h"
#include "support/data_dir.h"
#include "support/wine.h"

namespace velkor::store {
namespace {
namespace fs = std::filesystem;
using testing::read_text;

#ifdef _WIN32
// Windows has no file size limit to cut a write short; a target held open without
// delete sharing makes the save fail at its last step instead, the replace.
std::optional<int> save_while_held(const std::function<void()>& save, const fs::path& target) {
  HANDLE h = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  save();
  ::CloseHandle(h);
  return 0;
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
#endif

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
  std::uint64_t limit;  // below the size of either save, so the second one is cut short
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

#ifdef _WIN32
    ASSERT_EQ(save_while_held(f.save_other, path), 0) << "the save must fail quietly";
    if (testing::under_wine() && read_text(path) != before)
      GTEST_SKIP() << "Wine replaces a file held open without delete sharing; Windows refuses";
#else
    ASSERT_EQ(save_with_size_limit(f.save_other, static_cast<rlim_t>(f.limit)), 0) << "the save must fail quietly";
#endif
    EXPECT_EQ(read_text(path), before);
    for (const auto& e : fs::directory_iterator(dir.data()))
      EXPECT_TRUE(e.path().filename() == f.name || e.is_directory()) << "left behind: " << e.path();

    // Without the limit the same save goes through.
    f.save_other();
    EXPECT_NE(read_text(path), before);
  }
}

}  // namespace
}  // namespace velkor::store
