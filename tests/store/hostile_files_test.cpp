// Data files that are not what they should be: links, FIFOs, folders, huge files,
// and a sealed token whose key is gone or damaged.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <iostream>

#include "common/base64.h"
#include "common/json.h"
#include "dev/config.h"
#include "platform/files.h"
#include "store/preferences.h"
#include "store/settings.h"
#include "support/child.h"
#include "support/data_dir.h"

namespace velkor::store {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

bool kept_aside(const fs::path& dir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(name + ".corrupt-", 0) == 0) return true;
  return false;
}

TEST(HostileDataFiles, AreRefusedWithoutHangingAndNothingIsLost) {
  const std::string valid_session = R"({"last_server_id": 4})";
  const std::string valid_configs = R"([{"id": 1, "name": "a", "conf": "c"}])";
  struct Loader {
    const char* file;
    std::string valid;
    std::function<bool()> loads_defaults;
  };
  const Loader loaders[] = {
      {"session.json", valid_session, [] { return load_settings() == Settings{}; }},
      {"dev-configs.json", valid_configs, [] { return dev::load_dev_configs().empty(); }},
      {"preferences.json", R"({"autoReconnect": false})", [] { return load_preferences() == Preferences{}; }},
  };
  struct Shape {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
    bool kept;  // the refused file is kept aside for the user
  };
  const Shape shapes[] = {
#ifndef _WIN32  // Windows has no FIFOs in the file system
      {"FIFO nobody writes to", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       true},
#endif
      {"link to a valid file", [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); },
       false},
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, true},
      {"larger than 64 MiB",
       [](const fs::path& at, const fs::path&) {
         write_text(at, "{}");
         fs::resize_file(at, platform::kMaxReadBytes + 1);
       },
       true},
  };
  for (const auto& l : loaders) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(l.file) + ": " + shape.what);
      if (std::string(shape.what).starts_with("link") && !testing::symlinks_work()) {
        std::cout << "skipped here, no symbolic links: " << l.file << ": " << shape.what << "\n";
        continue;
      }
      testing::ScopedDataDir dir;
      const fs::path elsewhere = dir.root() / "elsewhere.json";
      write_text(elsewhere, l.valid);
      shape.make(dir.data() / l.file, elsewhere);
      // In a child: a load that blocks must fail the test, not hang it.
      EXPECT_EQ(testing::run_in_child([&] { return l.loads_defaults() ? 0 : 1; }), 0);
      EXPECT_EQ(kept_aside(dir.data(), l.file), shape.kept);
      EXPECT_EQ(read_text(elsewhere), l.valid);
    }
  }
}

TEST(HostileDataFiles, WritesNeverGoThroughALink) {
  if (!testing::symlinks_work()) GTEST_SKIP() << "no symbolic links can be made here";
  testing::TempDir tmp;
  const fs::path victim = tmp / "victim";
  struct Write {
    const char* what;
    std::function<bool(const fs::path&)> write;
  };
  const Write writes[] = {
      {"private file (profile)", [](const fs::path& p) { return platform::write_private_file(p, "new").ok(); }},
      {"append (log)", [](const fs::path& p) { return platform::append_file(p, "new"); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    write_text(victim, "old");
    const fs::path link = tmp / "link";
    fs::remove(link);
    fs::create_symlink(victim, link);
    EXPECT_FALSE(w.write(link));
    EXPECT_EQ(read_text(victim), "old");
  }
}

class SealedToken : public ::testing::Test {
 protected:
  testing::ScopedDataDir dir;
  fs::path key() { return dir.root() / "config" / "velkor" / "token.key"; }
  std::string log() { return read_text(dir.data() / "logs" / "velkor.log"); }
};

TEST_F(SealedToken, ThatNoLongerOpensCountsAsSignedOutAndTheLogSaysWhy) {
  const std::string token = "tok-3b8e1f-NOT-IN-LOGS";
  struct Case {
    const char* what;
    std::function<void(const fs::path& key, const fs::path& session)> spoil;
  };
  const Case cases[] = {
      {"sealed text replaced by other bytes",
       [](const fs::path&, const fs::path& session) {
         auto j = parse_json_strict(read_text(session));
         ASSERT_TRUE(j);
         (*j)["token"] = base64_encode(std::string(64, 'x'));
         write_text(session, j->dump(2));
       }},
  // Windows seals with DPAPI: there is no key file to spoil.
#ifndef _WIN32
      {"key file damaged", [](const fs::path& k, const fs::path&) { write_text(k, "short"); }},
      {"key file missing", [](const fs::path& k, const fs::path&) { fs::remove(k); }},
      {"sealed with another key", [](const fs::path& k, const fs::path&) { write_text(k, std::string(32, 'k')); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.token = token;
    s.last_server_id = 4;
    save_settings(s);
    ASSERT_EQ(load_settings().token, token);
    fs::remove(dir.data() / "logs" / "velkor.log");
    c.spoil(key(), dir.data() / "session.json");
    const std::string key_before = fs::exists(key()) ? read_text(key()) : "";

    Settings loaded = load_settings();
    EXPECT_FALSE(loaded.token.has_value()) << "the sealed text was taken for a token";
    EXPECT_EQ(loaded.last_server_id, 4);
    EXPECT_NE(log().find("[WARN] settings.token_unreadable reason="), std::string::npos);
    EXPECT_EQ(log().find(token), std::string::npos);
    EXPECT_EQ(fs::exists(key()) ? read_text(key()) : "", key_before) << "loading replaced the key";

    // Signing in again works with a fresh key, and a damaged one is kept, not overwritten.
    loaded.token = "tok-new";
    save_settings(loaded);
    EXPECT_EQ(load_settings().token, "tok-new");
  }
}

}  // namespace
}  // namespace velkor::store
