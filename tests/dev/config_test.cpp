#include <gtest/gtest.h>

#include "dev/config.h"
#include "dev/obfuscation.h"
#include "support/data_dir.h"

namespace velkor::dev {
namespace {
using testing::read_text;
using testing::write_text;

std::string conf_with(const std::string& endpoint_line) {
  return "[Interface]\nPrivateKey = abc\nAddress = 10.0.0.2/32\n\n[Peer]\nPublicKey = def\n" + endpoint_line + "\n";
}

TEST(ParseEndpoint, Forms) {
  struct Case {
    std::string line;
    std::optional<Endpoint> expected;
  };
  const Case cases[] = {
      {"Endpoint = 203.0.113.7:443", Endpoint{"203.0.113.7", 443}},
      {"endpoint=203.0.113.7:443", Endpoint{"203.0.113.7", 443}},
      {"ENDPOINT  =  203.0.113.7:443  ", Endpoint{"203.0.113.7", 443}},
      {"Endpoint = [2001:db8::1]:443", Endpoint{"2001:db8::1", 443}},
      {"Endpoint = [2001:db8::1]443", std::nullopt},
      {"Endpoint = 2001:db8::1:443", Endpoint{"2001:db8::1", 443}},
      {"Endpoint = vpn.example:+443", Endpoint{"vpn.example", 443}},
      {"Endpoint = vpn.example:0", Endpoint{"vpn.example", 0}},
      {"Endpoint = vpn.example:65535", Endpoint{"vpn.example", 65535}},
      {"Endpoint = vpn.example:65536", std::nullopt},
      {"Endpoint = vpn.example:-1", std::nullopt},
      {"Endpoint = vpn.example:++1", std::nullopt},
      {"Endpoint = vpn.example:4a", std::nullopt},
      {"Endpoint = vpn.example:", std::nullopt},
      {"Endpoint = vpn.example", std::nullopt},
      {"Endpoint = :443", std::nullopt},
      {"Endpoint = \xC2\xA0vpn.example:51820\xE3\x80\x80", Endpoint{"vpn.example", 51820}},
      {"# Endpoint missing", std::nullopt},
      // No host holds a control character, a blank or "=": such text only reaches the log.
      {std::string("Endpoint = 127.0.0.1\0:51820", 27), std::nullopt},
      {"Endpoint = h\x1b[2Jx:51820", std::nullopt},
      {"Endpoint = h\x7f:51820", std::nullopt},
      {"Endpoint = h\xC2\x85x:51820", std::nullopt},
      {"Endpoint = [2001:db8:\t:1]:443", std::nullopt},
      {"Endpoint = 127.0.0.1 server_id=999 state=Connected:51820", std::nullopt},
      {"Endpoint = a=b:51820", std::nullopt},
      {"Endpoint = \xD8\xB3\xD8\xB1\xD9\x88\xD8\xB1.example:51820", Endpoint{"\xD8\xB3\xD8\xB1\xD9\x88\xD8\xB1.example", 51820}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_endpoint(conf_with(c.line)), c.expected);
  }
}

TEST(ParseEndpoint, OnlyTheFirstEndpointLineCounts) {
  EXPECT_FALSE(parse_endpoint(conf_with("Endpoint = broken\nEndpoint = 1.2.3.4:5")));
  EXPECT_EQ(parse_endpoint("Endpoint = 1.2.3.4:5\r\nEndpoint = x"), (Endpoint{"1.2.3.4", 5}));
}

TEST(FindKeyValue, EmptyValueDoesNotCountButALaterLineDoes) {
  EXPECT_FALSE(find_key_value("PrivateKey =   \n", "PrivateKey"));
  EXPECT_TRUE(find_key_value("PrivateKey =\nPrivateKey = x\n", "PrivateKey"));
  EXPECT_FALSE(find_key_value("privatekey = x\n", "PrivateKey"));  // keys are case-sensitive here
  EXPECT_TRUE(find_key_value("  PrivateKey= a=b", "PrivateKey"));
}

TEST(ValidateConf, StopsAtTheFirstFailure) {
  const std::string ok = conf_with("Endpoint = 1.2.3.4:51820");
  struct Case {
    std::string conf;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {ok, nullptr},
      {"  [INTERFACE]  \nPrivateKey=a\n [peer]\nPublicKey=b\nEndpoint=h:1", nullptr},
      {"[Interface] # main\nPrivateKey=a\n[Peer]\nPublicKey=b\nEndpoint=h:1", "کانفیگ بخش [Interface] ندارد"},
      {"[Interface]\nPrivateKey=a\nPublicKey=b\nEndpoint=h:1", "کانفیگ بخش [Peer] ندارد"},
      {"[Interface]\nPrivateKey=\n[Peer]\nPublicKey=b\nEndpoint=h:1", "کانفیگ PrivateKey ندارد"},
      {"[Interface]\nPrivateKey=a\n[Peer]\nEndpoint=h:1", "کانفیگ PublicKey ندارد"},
      {"[Interface]\nPrivateKey=a\n[Peer]\nPublicKey=b\nEndpoint=h", "کانفیگ Endpoint معتبر ندارد"},
      {"", "کانفیگ بخش [Interface] ندارد"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    auto r = validate_conf(c.conf);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

// AmneziaWG keys: only values that cannot work are refused, each naming its key.
TEST(ValidateConf, ObfuscationValues) {
  auto with = [](const std::string& lines) {
    return "[Interface]\nPrivateKey = a\n" + lines + "\n[Peer]\nPublicKey = b\nEndpoint = 1.2.3.4:51820\n";
  };
  const std::string v1 = "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 15\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4294967295";
  const std::string v2 = v1 + "\nS3 = 18\nS4 = 0\nH1 = 100-200\nH2 = 300 - 400\nI1 = <b 0xf6ab3267fa><c><t>\nI5 =";
  struct Case {
    std::string lines;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {v1, nullptr},
      {v2, nullptr},
      {"jmin = 10\njmax = 10", nullptr},  // equal bounds; keys in any letter case
      {"Jmax = 1280", nullptr},
      {"Jc = four", "مقدار Jc در کانفیگ عدد صحیح نیست"},
      {"Jc = -1", "مقدار Jc در کانفیگ عدد صحیح نیست"},
      {"Jmin = 4.5", "مقدار Jmin در کانفیگ عدد صحیح نیست"},
      {"Jmax =", "مقدار Jmax در کانفیگ عدد صحیح نیست"},
      {"S1 = 1e3", "مقدار S1 در کانفیگ عدد صحیح نیست"},
      {"S2 = +5", "مقدار S2 در کانفیگ عدد صحیح نیست"},
      {"S3 = 99999999999", "مقدار S3 در کانفیگ عدد صحیح نیست"},
      {"S4 = 0x10", "مقدار S4 در کانفیگ عدد صحیح نیست"},
      {"Jmin = 80\nJmax = 70", "در کانفیگ Jmin از Jmax بزرگ‌تر است"},
      {"Jmax = 1281", "مقدار Jmax در کانفیگ از 1280 بیشتر است"},
      {"H1 = abc", "مقدار H1 در کانفیگ نه عدد است نه بازه"},
      {"H2 = 100-", "مقدار H2 در کانفیگ نه عدد است نه بازه"},
      {"H3 = 200-100", "مقدار H3 در کانفیگ نه عدد است نه بازه"},
      {"H4 = 1-2-3", "مقدار H4 در کانفیگ نه عدد است نه بازه"},
      {"H4 = 4294967296", "مقدار H4 در کانفیگ نه عدد است نه بازه"},
      // AmneziaWG's published limits: at each bound, and one past it.
      {"Jc = 128\nS1 = 1132", nullptr},
      {"S2 = 1188", nullptr},
      {"Jc = 129", "مقدار Jc در کانفیگ از 128 بیشتر است"},
      {"S1 = 1133", "مقدار S1 در کانفیگ از 1132 بیشتر است"},
      {"S2 = 1189", "مقدار S2 در کانفیگ از 1188 بیشتر است"},
      {"S1 = 20\nS2 = 76", "در کانفیگ S2 برابر S1 به‌علاوهٔ 56 است"},
      {"S1 = 20\nS2 = 77\nS1 = 21", "در کانفیگ S2 برابر S1 به‌علاوهٔ 56 است"},  // the last line counts
      // Header values name the packet kinds: no two may share a value.
      {"H1 = 5\nH2 = 5", "مقدار H2 در کانفیگ با H1 یکی است یا با آن هم‌پوشانی دارد"},
      {"H1 = 100-200\nH3 = 200-300", "مقدار H3 در کانفیگ با H1 یکی است یا با آن هم‌پوشانی دارد"},
      {"H2 = 10-20\nH4 = 15", "مقدار H4 در کانفیگ با H2 یکی است یا با آن هم‌پوشانی دارد"},
      {"H1 = 1-4294967295\nH4 = 7", "مقدار H4 در کانفیگ با H1 یکی است یا با آن هم‌پوشانی دارد"},
      {"H1 = 100-199\nH2 = 200-299\nH3 = 5\nH4 = 6", nullptr},
      {"H1 = 5\nH2 = 5\nH2 = 6", nullptr},  // the last line counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    auto r = validate_conf(with(c.lines));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
  // Only [Interface] holds them: the same names elsewhere are not checked or counted.
  const std::string peer_only = "[Interface]\nPrivateKey = a\n[Peer]\nJc = x\nPublicKey = b\nEndpoint = h:1\n";
  EXPECT_TRUE(validate_conf(peer_only));
  EXPECT_FALSE(is_obfuscated(peer_only));
  EXPECT_TRUE(is_obfuscated(with("I1 = <b 0x01>")));
  EXPECT_FALSE(is_obfuscated(with("Jc =")));
}

class ConfigStore : public ::testing::Test {
 protected:
  testing::ScopedDataDir dir;
  std::filesystem::path file() { return dir.data() / "dev-configs.json"; }
  std::string ok = conf_with("Endpoint = 1.2.3.4:51820");
};

TEST_F(ConfigStore, AssignsIdsReplacesInPlaceAndAppends) {
  ConfigList list;
  EXPECT_EQ(save_config(list, std::nullopt, "a", "", ok)->id, 1);
  list = {{2, "b", "", ok}, {7, "c", "", ok}};
  EXPECT_EQ(save_config(list, std::nullopt, "d", "", ok)->id, 8);
  // A deleted server's id is never given to another one.
  delete_config(list, 8);
  EXPECT_EQ(save_config(list, std::nullopt, "e", "", ok)->id, 9);
  delete_config(list, 9);
  EXPECT_EQ(load_dev_configs().last_id, 9);

  auto replaced = save_config(list, 7, "  renamed ", " de ", ok);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->name, "renamed");
  EXPECT_EQ(replaced->country, "DE");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "renamed");
  EXPECT_EQ(save_config(list, 20, "new", "", ok)->id, 20);
  EXPECT_EQ(list.back().id, 20);
  delete_config(list, 20);
  EXPECT_EQ(save_config(list, std::nullopt, "after", "", ok)->id, 21);

  ConfigList negative = {{-5, "n", "", ok}};
  EXPECT_EQ(save_config(negative, std::nullopt, "m", "", ok)->id, -4);
  ConfigList full = {{INT64_MAX, "n", "", ok}};
  EXPECT_FALSE(save_config(full, std::nullopt, "m", "", ok));
  EXPECT_EQ(full.size(), 1u);
}

TEST_F(ConfigStore, RejectsBeforeStoring) {
  ConfigList list;
  auto r = save_config(list, std::nullopt, "", "", "[Interface]\nPrivateKey=a\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "کانفیگ بخش [Peer] ندارد");
  auto named = save_config(list, std::nullopt, " \t ", "", ok);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "نام سرور را وارد کنید");
  auto control = save_config(list, std::nullopt, "x", "", conf_with("Endpoint = vpn\x1b[31m.example:51820"));
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error(), "کانفیگ Endpoint معتبر ندارد");
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ConfigStore, CountryGetsFullUpperCase) {
  ConfigList list;
  EXPECT_EQ(save_config(list, std::nullopt, "a", " straße ", ok)->country, "STRASSE");
  EXPECT_EQ(save_config(list, std::nullopt, "a", "ir", ok)->country, "IR");
}

TEST_F(ConfigStore, FileFormatRoundTripsAndKeepsConfText) {
  ConfigList list;
  std::string conf = "[Interface]\r\nPrivateKey = a # x\r\n[Peer]\r\nPublicKey=b\r\nEndpoint=h:1\r\n\t";
  ASSERT_TRUE(save_config(list, std::nullopt, "سرور آلمان", "de", conf));
  EXPECT_EQ(read_text(file()),
            "[\n  {\n    \"id\": 1,\n    \"name\": \"سرور آلمان\",\n    \"country\": \"DE\",\n    \"conf\": "
            "\"[Interface]\\r\\nPrivateKey = a # x\\r\\n[Peer]\\r\\nPublicKey=b\\r\\nEndpoint=h:1\\r\\n\\t\"\n  }\n]");
  EXPECT_EQ(load_dev_configs(), list);
  delete_config(list, 1);
  // The largest id given is no longer in the list: the file remembers it.
  EXPECT_EQ(read_text(file()), "{\n  \"lastId\": 1,\n  \"configs\": []\n}");
  EXPECT_EQ(load_dev_configs(), (ConfigList{{}, 1}));
}

TEST_F(ConfigStore, LoadRules) {
  struct Case {
    const char* name;
    std::string file;
    size_t count;
  };
  const Case cases[] = {
      {"keys in any order, country missing", R"([{"conf":"c","name":"n","id":3}])", 1},
      {"second record lacks conf", R"([{"id":1,"name":"a","conf":"c"},{"id":2,"name":"b"}])", 0},
      {"duplicate key", R"([{"id":1,"id":2,"name":"a","conf":"c"}])", 0},
      {"string id", R"([{"id":"1","name":"a","conf":"c"}])", 0},
      {"object not array", R"({"id":1})", 0},
      {"extra keys skipped", R"([{"id":1,"name":"a","conf":"c","x":[null]}])", 1},
      {"with the largest id given", R"({"lastId":9,"configs":[{"id":1,"name":"a","conf":"c"}]})", 1},
      {"configs missing", R"({"lastId":9})", 0},
      {"lastId not a whole number", R"({"lastId":"9","configs":[]})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(), c.file);
    EXPECT_EQ(load_dev_configs().size(), c.count);
  }
  write_text(file(), R"([{"conf":"c","name":" n ","id":3}])");
  EXPECT_EQ(load_dev_configs()[0], (DevConfig{3, " n ", "", "c"}));
  // The largest id given is the larger of the remembered one and the list's own.
  write_text(file(), R"({"lastId":2,"configs":[{"id":5,"name":"a","conf":"c"}]})");
  EXPECT_EQ(load_dev_configs().last_id, 5);
  write_text(file(), R"({"lastId":12,"configs":[{"id":5,"name":"a","conf":"c"}]})");
  EXPECT_EQ(load_dev_configs().last_id, 12);
}

TEST_F(ConfigStore, UnreadableFileIsKeptAside) {
  write_text(file(), "[{\"id\":1,");
  EXPECT_TRUE(load_dev_configs().empty());
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(dir.data()))
    kept |= e.path().filename().string().rfind("dev-configs.json.corrupt-", 0) == 0;
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace velkor::dev
