// The data folder as a host claims it: where it is, who else may use it, and what
// an abrupt end of an earlier run left in it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <functional>

#include "platform/paths.h"
#include "support/headless_client.h"
#include "support/temp_dir.h"

namespace velkor::testing {
namespace {
namespace fs = std::filesystem;

// Runs a copy of velkor-headless placed at `exe`, without --data-dir, with no input.
int run_copy(const fs::path& exe, const fs::path& home) {
  std::vector<std::string> env = {"HOME=" + platform::path_utf8(home),
                                  "XDG_DATA_HOME=" + platform::path_utf8(home / "share"),
                                  "XDG_CONFIG_HOME=" + platform::path_utf8(home / "config")};
#ifdef _WIN32
  // A Windows program needs the system's own variables (SystemRoot and the like).
  for (auto& kv : current_environment())
    if (!sets_variable(kv, "HOME") && kv.rfind("XDG_", 0) != 0) env.push_back(kv);
#else
  env.push_back("PATH=/usr/bin:/bin");
#endif
  return run_to_end(exe, {platform::path_utf8(exe)}, env, "", home.parent_path() / "stderr.txt").code;
}

// A copy of velkor-headless in tmp/bin with a private, empty "Velkor-Data" beside it.
fs::path copy_with_folder_beside(const TempDir& tmp) {
  fs::create_directories(tmp / "bin");
  fs::copy_file(kHeadlessProgram, tmp / "bin" / kHeadlessFileName);
  const fs::path beside = tmp / "bin" / "Velkor-Data";
  fs::create_directory(beside);
  fs::permissions(beside, fs::perms(0700));
  return beside;
}

TEST(DataFolder, BesideTheProgramOnlyWhenItIsTheUsersOwnAndPrivate) {
#ifdef _WIN32
  GTEST_SKIP() << "owner and mode bits are POSIX's; Windows makes the folder with a private access list";
#else
  struct Case {
    const char* what;
    std::function<void(const fs::path& beside, const fs::path& root)> prepare;
    bool used;
  };
  const Case cases[] = {
      {"private", [](const fs::path&, const fs::path&) {}, true},
      {"group writable", [](const fs::path& d, const fs::path&) { fs::permissions(d, fs::perms(0770)); }, false},
      {"others writable", [](const fs::path& d, const fs::path&) { fs::permissions(d, fs::perms(0703)); }, false},
      {"another user's", [](const fs::path& d, const fs::path&) { ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); },
       false},
      {"a link to a private folder",
       [](const fs::path& d, const fs::path& root) {
         fs::remove(d);
         fs::create_directory(root / "real");
         fs::permissions(root / "real", fs::perms(0700));
         fs::create_directory_symlink(root / "real", d);
       },
       false},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path beside = copy_with_folder_beside(tmp);
    c.prepare(beside, tmp.path());

    ASSERT_EQ(run_copy(tmp / "bin" / kHeadlessFileName, tmp / "home"), 0);
    const fs::path fallback = tmp / "home" / "share" / "Velkor";
    EXPECT_EQ(fs::exists(beside / "logs" / "velkor.log"), c.used);
    EXPECT_EQ(fs::exists(fallback / "logs" / "velkor.log"), !c.used);
  }
#endif
}

TEST(DataFolder, TheWriteProbeNeverFollowsALink) {
  TempDir tmp;
  if (!symlinks_work()) GTEST_SKIP() << "no symbolic links can be made here";
  const fs::path beside = copy_with_folder_beside(tmp);
  write_text(tmp / "victim", "keep me");
  fs::create_symlink(tmp / "victim", beside / ".write-test");

  ASSERT_EQ(run_copy(tmp / "bin" / kHeadlessFileName, tmp / "home"), 0);
  EXPECT_EQ(read_text(tmp / "victim"), "keep me");
  EXPECT_TRUE(fs::exists(beside / "logs" / "velkor.log")) << "the folder itself is still fine to use";
}

// A lock that fails for another reason says what is wrong, not that another copy runs.
TEST(DataFolder, ALockFailureNamesItsCause) {
  TempDir tmp;
  write_text(tmp / "not-a-folder", "x");
  Headless h({.data_dir = tmp / "not-a-folder"});
  EXPECT_NE(h.close_and_wait(), 0);
  EXPECT_EQ(h.stderr_text().find("another Velkor"), std::string::npos) << h.stderr_text();
  EXPECT_NE(h.stderr_text().find("cannot be locked"), std::string::npos) << h.stderr_text();
}

TEST(DataFolder, OneHostAtATime) {
  TempDir tmp;
  Headless first({.data_dir = tmp / "data"});
  ASSERT_TRUE(first.call("get_settings").contains("ok"));

  Headless second({.data_dir = tmp / "data"});
  EXPECT_NE(second.close_and_wait(), 0);
  EXPECT_NE(second.stderr_text().find("another Velkor is running on it"), std::string::npos) << second.stderr_text();

  // The first goes on undisturbed, and once it has ended the folder is free again.
  EXPECT_TRUE(first.call("dev_configs").contains("ok"));
  EXPECT_EQ(first.close_and_wait(), 0);
  Headless third({.data_dir = tmp / "data"});
  EXPECT_TRUE(third.call("get_settings").contains("ok"));
  EXPECT_EQ(third.close_and_wait(), 0);
}

TEST(DataFolder, LeftoversOfAnAbruptEndAreRemovedAtStart) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  const char* leftovers[] = {"session.json.tmp-4242-123456", "dev-configs.json.tmp-4242-99", "velkor.conf"};
  for (const char* name : leftovers) write_text(data / name, "[Interface]\nPrivateKey = a2V5\n");
  write_text(data / "session.json", R"({"last_server_id": 4})");
  write_text(data / "notes.tmp", "kept");

  Headless h({.data_dir = data});
  EXPECT_EQ(h.call("get_settings")["ok"]["last_server_id"], 4);
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(data / name)) << name;
  EXPECT_EQ(read_text(data / "notes.tmp"), "kept");
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace velkor::testing
