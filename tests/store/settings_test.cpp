#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "store/settings.h"
#include "support/data_dir.h"

namespace velkor::store {
namespace {
using testing::read_text;
using testing::write_text;

struct LoadCase {
  const char* name;
  const char* file;
  Settings expected;
};

Settings with_server(std::int64_t id) {
  Settings s;
  s.last_server_id = id;
  return s;
}

class SettingsFile : public ::testing::Test {
 protected:
  testing::ScopedDataDir dir;
  std::filesystem::path file() { return data_folder() / "session.json"; }
};

TEST_F(SettingsFile, LoadsOrFallsBackToDefaults) {
  Settings full;
  full.last_game_id = 3;
  full.last_app_ids = {15, 21};
  full.last_server_id = 2;
  full.custom_name = "بازی من";
  full.custom_exe = "a.exe, b.exe";
  full.launch_minimized_hint = false;
  const LoadCase cases[] = {
      {"single key", R"({"last_server_id": 4})", with_server(4)},
      {"extra key skipped", R"({"last_server_id": 4, "theme": {"x": [1]}})", with_server(4)},
      {"all keys",
       R"({"token":null,"last_game_id":3,"last_app_ids":[15,21],"last_server_id":2,)"
       R"("custom_name":"بازی من","custom_exe":"a.exe, b.exe","launch_minimized_hint":false})",
       full},
      {"null list", R"({"last_app_ids": null, "last_server_id": 4})", {}},
      // A server per game is a convenience: entries that do not read go, the file stays.
      {"servers per game, some unreadable",
       R"({"last_server_id": 4, "server_by_game": {"5": 2, "x": 3, "6": "1", "7": -1, "8": 0}})",
       [] {
         Settings s;
         s.last_server_id = 4;
         s.server_by_game = {{5, 2}, {8, 0}};
         return s;
       }()},
      {"servers per game not an object", R"({"last_server_id": 4, "server_by_game": [1]})", with_server(4)},
      {"fraction", R"({"last_game_id": 3.5})", {}},
      {"duplicate token", R"({"token": "a", "token": "b"})", {}},
      {"null flag", R"({"launch_minimized_hint": null})", {}},
      {"beyond 64 bits", R"({"last_game_id": 18446744073709551616})", {}},
      {"unsigned beyond int64", R"({"last_game_id": 9223372036854775808})", {}},
      {"string id", R"({"last_game_id": "3"})", {}},
      {"trailing garbage", R"({"last_server_id": 4} x)", {}},
      {"not an object", R"([1,2])", {}},
      {"not utf-8", "{\"custom_name\": \"\xff\xfe\"}", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(), c.file);
    EXPECT_EQ(load_settings(), c.expected);
  }
}

TEST_F(SettingsFile, MissingFileGivesDefaults) {
  Settings s = load_settings();
  EXPECT_EQ(s, Settings{});
  EXPECT_TRUE(s.launch_minimized_hint);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, SavesExactFormatWithoutTrailingNewline) {
  Settings s;
  s.last_game_id = 3;
  s.last_app_ids = {15, 21};
  s.last_server_id = 2;
  save_settings(s);
  EXPECT_EQ(read_text(file()),
            "{\n  \"token\": null,\n  \"last_game_id\": 3,\n  \"last_app_ids\": [\n    15,\n    21\n  ],\n"
            "  \"last_server_id\": 2,\n  \"custom_name\": null,\n  \"custom_exe\": null,\n"
            "  \"launch_minimized_hint\": true\n}");
  s.last_app_ids.clear();
  save_settings(s);
  EXPECT_NE(read_text(file()).find("\"last_app_ids\": [],"), std::string::npos);
}

TEST_F(SettingsFile, TokenIsSealedAtRestAndPrivate) {
  Settings s;
  s.token = "secret-token-value";
  save_settings(s);
  std::string text = read_text(file());
  EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
  EXPECT_EQ(load_settings().token, std::optional<std::string>("secret-token-value"));

#ifndef _WIN32  // Windows keeps an access list instead, checked in the platform suite
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(data_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

TEST_F(SettingsFile, PlainTokenIsAcceptedAndSealedAtNextSave) {
  write_text(file(), R"({"token": "plain-token"})");
  Settings s = load_settings();
  EXPECT_EQ(s.token, std::optional<std::string>("plain-token"));
  save_settings(s);
  EXPECT_EQ(read_text(file()).find("plain-token"), std::string::npos);
  EXPECT_EQ(load_settings().token, std::optional<std::string>("plain-token"));
}

TEST_F(SettingsFile, UnreadableFileIsKeptAsideNotDestroyed) {
  const std::string broken = "{\"last_server_id\": 4,,}";
  write_text(file(), broken);
  EXPECT_EQ(load_settings(), Settings{});
  save_settings(with_server(9));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(data_folder())) {
    if (e.path().filename().string().rfind("session.json.corrupt-", 0) == 0) {
      ++kept;
      EXPECT_EQ(read_text(e.path()), broken);
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(load_settings(), with_server(9));
}

}  // namespace
}  // namespace velkor::store
