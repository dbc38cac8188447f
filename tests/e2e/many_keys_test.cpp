// Objects with very many keys, from each place outside text enters: the command line,
// a data file read at start and a web service answer. Each is answered or refused at
// once (an object of more than 10,000 members is refused when its 10,001st key is
// read), so the next command is never held up.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/headless_client.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace velkor::testing {
namespace {
using namespace std::chrono_literals;

// Generous for a loaded machine; the reader that inserted keys one by one into a list
// took minutes for the larger counts.
constexpr auto kNextDeadline = 20s;

// {"k0":0,"k1":0,...} with n members, without the closing brace.
std::string many_keys_open(std::size_t n) {
  std::string s = "{";
  s.reserve(n * 12);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += "\"k" + std::to_string(i) + "\":0";
  }
  return s;
}

struct Count {
  std::size_t keys;
  bool read;  // within the limit: read as usual
};
const Count kCounts[] = {{10'000, true}, {100'000, false}, {1'000'000, false}};

TEST(ManyKeys, CommandLineIsAnsweredBeforeTheNextCommandsDeadline) {
  TempDir dir;
  Headless h({dir.path() / "data"});
  for (const auto& c : kCounts) {
    SCOPED_TRACE(c.keys);
    h.send_raw(R"({"id":9000,"cmd":"get_preferences","args":)" + many_keys_open(c.keys) + "}}");
    auto next = h.call("dev_configs", nullptr, kNextDeadline);
    EXPECT_TRUE(next.contains("ok")) << dump_compact(next);
    auto first = h.wait_reply(9000, 1s);
    EXPECT_EQ(first.contains("ok"), c.read) << dump_compact(first);
    if (!c.read) EXPECT_EQ(first.value("err", ""), "ورودی یک شیء JSON معتبر نیست.");
  }
}

TEST(ManyKeys, DataFileIsReadOrKeptAsideBeforeTheFirstCommandsDeadline) {
  for (const auto& c : kCounts) {
    SCOPED_TRACE(c.keys);
    TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    // One record carrying keys it does not know besides its own three.
    write_text(data / "dev-configs.json",
               "[" + many_keys_open(c.keys - 3) + R"(,"id":1,"name":"a","conf":"c"}])");
    Headless h({data});
    auto list = h.call("dev_configs", nullptr, kNextDeadline);
    ASSERT_TRUE(list.contains("ok")) << dump_compact(list).substr(0, 200);
    EXPECT_EQ(list["ok"].size(), c.read ? 1u : 0u);
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(data))
      kept |= e.path().filename().string().rfind("dev-configs.json.corrupt-", 0) == 0;
    EXPECT_EQ(kept, !c.read);
  }
}

TEST(ManyKeys, ServiceAnswerIsReadWithinTheDeadline) {
  for (const auto& c : kCounts) {
    SCOPED_TRACE(c.keys);
    const std::string body = many_keys_open(c.keys) + "}";
    LoopbackHttp api([&](const HttpRequest&, HttpConn& conn) {
      conn.send(LoopbackHttp::response(200, "OK", body, true, "Content-Type: application/json\r\n"));
    });
    TempDir dir;
    HeadlessOptions opts{dir.path() / "data"};
    opts.api_base = api.url("");
    Headless h(opts);
    // Either way the answer lacks what a sign-in needs: refused, and in time.
    auto r = h.call("login", {{"phone", "09120000000"}, {"password", "secret"}}, kNextDeadline);
    EXPECT_TRUE(r.contains("err")) << dump_compact(r).substr(0, 200);
    EXPECT_TRUE(h.call("dev_configs", nullptr, kNextDeadline).contains("ok"));
  }
}

}  // namespace
}  // namespace velkor::testing
