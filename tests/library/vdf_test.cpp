// Steam's KeyValues text: the forms Steam writes, and damaged files that must fail with a
// reason instead of yielding half a record.
#include <gtest/gtest.h>

#include "library/vdf.h"

namespace velkor::library {
namespace {

TEST(Vdf, ReadsTheFormsSteamWrites) {
  // An appmanifest as Steam writes it: tabs, nested blocks, escaped backslashes, a
  // comment, a condition tag, bare tokens and a name in Persian.
  const std::string text =
      "\xEF\xBB\xBF\"AppState\"\n{\n\t\"appid\"\t\t\"730\"\n\t\"name\"\t\t\"کانتر استرایک \\\"۲\\\"\"\n"
      "\t// written by the client\n\t\"installdir\"\t\t\"Counter-Strike Global Offensive\"\n"
      "\t\"LauncherPath\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\\\\steam.exe\" [$WIN32]\n"
      "\tUserConfig\n\t{\n\t\tlanguage english\n\t}\n\t\"empty\"\t\t\"\"\n}\n";
  auto r = parse_vdf(text);
  ASSERT_TRUE(r) << r.error();
  const VdfNode* app = r->find("appstate");  // Steam is not consistent about the case
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->text("appid"), "730");
  EXPECT_EQ(app->text("name"), "کانتر استرایک \"۲\"");
  EXPECT_EQ(app->text("InstallDir"), "Counter-Strike Global Offensive");
  EXPECT_EQ(app->text("LauncherPath"), "C:\\Program Files (x86)\\Steam\\steam.exe");
  ASSERT_NE(app->find("UserConfig"), nullptr);
  EXPECT_EQ(app->find("UserConfig")->text("language"), "english");
  EXPECT_EQ(app->text("UserConfig"), "");  // a block is no text
  EXPECT_EQ(app->text("empty"), "");
  EXPECT_EQ(app->text("missing"), "");
  // A single backslash that escapes nothing is a path separator someone wrote by hand.
  auto hand = parse_vdf("\"path\" \"D:\\Games\\Steam\"");
  ASSERT_TRUE(hand) << hand.error();
  EXPECT_EQ(hand->text("path"), "D:\\Games\\Steam");
}

TEST(Vdf, RefusesDamagedText) {
  struct Row {
    const char* name;
    std::string text;
    const char* error_part;
  };
  const Row rows[] = {
      {"cut inside a string", "\"AppState\"\n{\n\"name\" \"Coun", "unterminated string from line 3"},
      {"cut inside a block", "\"AppState\"\n{\n\"name\" \"x\"\n", "unterminated block"},
      {"a stray close", "\"a\" \"b\"\n}\n", "unexpected \"}\" at line 2"},
      {"a key without a value", "\"AppState\"\n{\n\"name\"\n}", "without a value"},
      {"a block without a key", "{ \"a\" \"b\" }", "a block without a key"},
      {"nesting without end", std::string(100, '{'), "a block without a key"},
      {"nesting too deep", [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "k {";
         return s;
       }(), "nesting deeper than 64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = parse_vdf(row.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(row.error_part), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace velkor::library
