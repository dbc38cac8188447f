// Decoding and writing back the web service's records, and the request bodies.
#include "api/records.h"

#include <gtest/gtest.h>

#include "api/service_client.h"

namespace velkor::api {
namespace {

const std::string kUser = R"({"id":7,"name":"Sara","role":"user"})";
std::string account(const std::string& members) { return R"({"user":)" + kUser + members + "}"; }
const std::string kSub =
    R"({"plan":"gold","totalBytes":100,"expiresAt":1700000000000,"active":true,"provisioned":false})";
const std::string kUsage = R"({"up":1,"down":2,"total":3,"used":4,"online":false})";

TEST(AccountRecords, AccountDecodesOnlyWhatIsTheRecord) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"minimal", account(""), true},
      {"unknown members are ignored", account(R"(,"extra":[1,{"x":null}])"), true},
      {"absent and null optionals", account(R"(,"subscription":null,"referralPromotion":null)"),
       true},
      {"white space around the value", "\n  " + account("") + " \t\r\n", true},
      {"full",
       account(",\"subscription\":" + kSub + ",\"usage\":" + kUsage +
               R"(,"referralPromotion":{"plan":"silver","days":30})"),
       true},
      {"smallest 64-bit id", R"({"user":{"id":-9223372036854775808,"name":"","role":""}})", true},
      {"user missing", "{}", false},
      {"user null", R"({"user":null})", false},
      {"user name missing", R"({"user":{"id":7,"role":"user"}})", false},
      {"user role null", R"({"user":{"id":7,"name":"a","role":null}})", false},
      {"id as text", R"({"user":{"id":"7","name":"a","role":"b"}})", false},
      {"id with a fraction", R"({"user":{"id":7.5,"name":"a","role":"b"}})", false},
      {"id written with an exponent", R"({"user":{"id":7e0,"name":"a","role":"b"}})", false},
      {"id beyond 64 bits", R"({"user":{"id":9223372036854775808,"name":"a","role":"b"}})", false},
      {"optional member of the wrong type",
       R"({"user":{"id":7,"name":"a","role":"b","phone":989}})", false},
      {"referralCount with a fraction",
       R"({"user":{"id":7,"name":"a","role":"b","referralCount":1.5}})", false},
      {"usage without online", account(R"(,"usage":{"up":1,"down":2,"total":3,"used":4})"), false},
      {"online as a number", account(R"(,"usage":{"up":1,"down":2,"total":3,"used":4,"online":1})"),
       false},
      {"subscription without active",
       account(R"(,"subscription":{"plan":"p","totalBytes":1,"expiresAt":2,"provisioned":true})"),
       false},
      {"subscription as text", account(R"(,"subscription":"gold")"), false},
      {"promotion days as text", account(R"(,"referralPromotion":{"plan":"p","days":"30"})"),
       false},
      {"member given twice", R"({"user":)" + kUser + R"(,"user":)" + kUser + "}", false},
      {"text after the value", account("") + " x", false},
      {"an array", "[" + account("") + "]", false},
      {"empty body", "", false},
      {"HTML", "<html><body>ok</body></html>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body<Account>(c.body).has_value(), c.ok) << c.what;
}

TEST(AccountRecords, WrittenBackInMemberOrderWithNulls) {
  auto minimal = decode_body<Account>(account(R"(,"subscription":null)"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(
      dump_compact(to_json(*minimal)),
      R"({"user":{"id":7,"phone":null,"username":null,"name":"Sara","role":"user","referralCode":null,)"
      R"("referralCount":null},"subscription":null,"usage":null,"referralPromotion":null})");

  // Members arrive in any order and leave in the record's own.
  auto full = decode_body<Account>(
      R"({"referralPromotion":{"days":30,"plan":"silver"},"usage":{"online":true,"used":4,"total":3,"down":2,"up":1},)"
      R"("subscription":{"provisionError":"خطا","provisioned":false,"active":true,"expiresAt":1700000000000,)"
      R"("totalBytes":107374182400,"plan":"gold"},"user":{"referralCount":3,"referralCode":"AB12","role":"user",)"
      R"("name":"سارا","username":"sara","phone":"09120000000","id":7}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(
      dump_compact(to_json(*full)),
      R"({"user":{"id":7,"phone":"09120000000","username":"sara","name":"سارا","role":"user",)"
      R"("referralCode":"AB12","referralCount":3},"subscription":{"plan":"gold","totalBytes":107374182400,)"
      R"("expiresAt":1700000000000,"active":true,"provisioned":false,"provisionError":"خطا"},)"
      R"("usage":{"up":1,"down":2,"total":3,"used":4,"online":true},"referralPromotion":{"plan":"silver","days":30}})");
}

TEST(AccountRecords, LoginAndVerifyReplies) {
  EXPECT_FALSE(decode_body<LoginResponse>(R"({"token":"t"})")) << "user missing";
  EXPECT_FALSE(decode_body<LoginResponse>(R"({"user":)" + kUser + "}")) << "token missing";
  EXPECT_FALSE(decode_body<LoginResponse>(R"({"token":5,"user":)" + kUser + "}"))
      << "token not text";
  EXPECT_TRUE(decode_body<LoginResponse>(R"({"token":"","user":)" + kUser + "}"))
      << "empty token is a token";

  auto empty = decode_body<VerifyCodeResponse>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(dump_compact(to_json(*empty)),
            R"({"registrationRequired":null,"verificationToken":null,"token":null,"user":null})");
  EXPECT_FALSE(decode_body<VerifyCodeResponse>(R"({"registrationRequired":"true"})"));
  EXPECT_FALSE(decode_body<VerifyCodeResponse>(R"({"user":{"id":1}})"))
      << "a user must be a whole user";
}

TEST(ServiceRequests, BodiesAreCompactWithKeysInByteOrder) {
  EXPECT_EQ(json_body({{"phone", "0912"}, {"password", "p"}}),
            R"({"password":"p","phone":"0912"})");
  EXPECT_EQ(json_body({{"b", ""}, {"a", ""}, {"B", ""}}), R"({"B":"","a":"","b":""})");
  // Texts go as they are: quotes and controls escaped, Persian left as UTF-8.
  EXPECT_EQ(json_body({{"password", "a\"b\\c\x01\n رمز"}}),
            "{\"password\":\"a\\\"b\\\\c\\u0001\\n رمز\"}");
}

TEST(ServiceRequests, TrailingSlashesLeaveTheBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000"},
      {"http://127.0.0.1:3000///", "http://127.0.0.1:3000"},
      {"http://127.0.0.1:3000/v1//", "http://127.0.0.1:3000/v1"},
      {"///", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(strip_trailing_slashes(in), out) << in;
}

}  // namespace
}  // namespace velkor::api
