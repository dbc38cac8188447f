// The account commands end to end: the real velkor-headless against a service
// on loopback that records what it was sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <memory>

#include "account/fake_service.h"
#include "support/headless_client.h"
#include "support/temp_dir.h"

namespace velkor::testing {
namespace {
namespace fs = std::filesystem;
using Mode = Canned::Mode;

const std::string kNetwork = "ارتباط با سرور برقرار نشد";
const std::string kSignedOut = "ابتدا وارد حساب شوید";
const std::string kUserJson = R"({"id":7,"phone":"09120000000","name":"سارا","role":"user"})";
const std::string kUserOut =
    R"({"id":7,"phone":"09120000000","username":null,"name":"سارا","role":"user","referralCode":null,"referralCount":null})";

class AccountCommands : public ::testing::Test {
 protected:
  std::unique_ptr<Headless> start(std::string base = {}) {
    HeadlessOptions o;
    o.data_dir = data();
    o.api_base = base.empty() ? svc.base() : base;
    // Long enough for a loaded machine, short enough for the deadline rows; the
    // engine download stays on loopback should anything ask for it.
    o.env = {"VELKOR_TEST_API_DEADLINE_MS=1500",
             "VELKOR_WIRESOCK_URL=http://127.0.0.1:9/wiresock-setup.exe"};
    return std::make_unique<Headless>(o);
  }
  fs::path data() const { return tmp.path() / "data"; }
  void store_plain_token(const std::string& token_json) {
    fs::create_directories(data());
    write_text(data() / "session.json", R"({"token":)" + token_json + "}");
  }
  json settings(Headless& h) { return h.call("get_settings").at("ok"); }

  TempDir tmp;
  FakeService svc;
};

Canned reply(int status, std::string body, Mode mode = Mode::whole) {
  Canned c;
  c.status = status;
  c.body = std::move(body);
  c.mode = mode;
  return c;
}

TEST_F(AccountCommands, SignInThenAccountThenSignOut) {
  const std::string token = "tok-7f3a9c-SECRET";
  const std::string password = "pa\"ss wörd رمز";
  auto login_reply = reply(200, R"({"token":")" + token + R"(","user":)" + kUserJson + "}");
  login_reply.headers = {{"Set-Cookie", "sid=abc123; Path=/"}};
  svc.on("POST", "/api/auth/login", login_reply);
  svc.on("GET", "/api/me",
         reply(200, R"({"user":)" + kUserJson + R"(,"subscription":null,"extra":true})"));

  auto h = start();
  auto r = h->call("login", {{"phone", "09120000000"}, {"password", password}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(dump_compact(r["ok"]), kUserOut);

  auto sent = svc.received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/auth/login");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("User-Agent"), "Velkor-Desktop/1.0");
  EXPECT_FALSE(sent[0].header("Authorization"));
  EXPECT_FALSE(sent[0].header("Cookie"));
  EXPECT_EQ(sent[0].body, R"({"password":"pa\"ss wörd رمز","phone":"09120000000"})");

  // Plain in memory, sealed on disk.
  EXPECT_EQ(settings(*h)["token"], token);
  std::string file = read_text(data() / "session.json");
  EXPECT_EQ(file.find(token), std::string::npos);
  EXPECT_TRUE(parse_json_strict(file)->at("token").is_string());

  r = h->call("get_account");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(
      dump_compact(r["ok"]),
      R"({"user":)" + kUserOut + R"(,"subscription":null,"usage":null,"referralPromotion":null})");
  sent = svc.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].path, "/api/me");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + token);
  EXPECT_FALSE(sent[1].header("Cookie")) << "the service's cookie came back";
  EXPECT_FALSE(sent[1].header("Content-Type"));
  EXPECT_EQ(sent[1].body, "");

  // A failed sign-in keeps the token it found.
  svc.on("POST", "/api/auth/login", reply(401, R"({"error":"رمز عبور نادرست است"})"));
  EXPECT_EQ(h->call("login", {{"phone", "0912"}, {"password", "wrong"}})["err"],
            "رمز عبور نادرست است");
  EXPECT_EQ(settings(*h)["token"], token);

  EXPECT_TRUE(h->call("logout")["ok"].is_null());
  EXPECT_TRUE(settings(*h)["token"].is_null());
  EXPECT_TRUE(parse_json_strict(read_text(data() / "session.json"))->at("token").is_null());
  EXPECT_EQ(h->call("get_account")["err"], kSignedOut);
  EXPECT_EQ(svc.received().size(), 3u) << "no request without a token";

  ASSERT_EQ(h->close_and_wait(), 0);
  std::string log = read_text(data() / "logs" / "velkor.log");
  for (const std::string& secret : {token, std::string("wörd"), std::string("wrong")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "a secret reached the log";
    EXPECT_EQ(h->stderr_text().find(secret), std::string::npos) << "a secret reached stderr";
  }
}

TEST_F(AccountCommands, RegistrationByCode) {
  auto h = start();
  svc.on("POST", "/api/auth/request-code", reply(204, ""));
  auto r = h->call("request_code", {{"phone", " 0912 "}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_TRUE(r["ok"].is_null());
  EXPECT_EQ(svc.received().at(0).body, R"({"phone":" 0912 "})") << "arguments go unchanged";

  const std::pair<std::string, std::string> verify_cases[] = {
      {R"({"registrationRequired":true,"verificationToken":"vt-1"})",
       R"({"registrationRequired":true,"verificationToken":"vt-1","token":null,"user":null})"},
      {"{}", R"({"registrationRequired":null,"verificationToken":null,"token":null,"user":null})"},
  };
  for (const auto& [body, out] : verify_cases) {
    svc.on("POST", "/api/auth/verify-code", reply(200, body));
    r = h->call("verify_code", {{"phone", "0912"}, {"code", "12345"}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(dump_compact(r["ok"]), out);
    EXPECT_TRUE(settings(*h)["token"].is_null()) << body;
  }
  EXPECT_EQ(svc.received().back().body, R"({"code":"12345","phone":"0912"})");

  svc.on("POST", "/api/auth/complete-registration",
         reply(200, R"({"token":"tok-reg","user":)" + kUserJson + "}"));
  r = h->call("complete_registration", {{"phone", "0912"},
                                        {"verificationToken", "vt-1"},
                                        {"username", "sara"},
                                        {"password", "pw"},
                                        {"referralCode", ""}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(dump_compact(r["ok"]), kUserOut);
  EXPECT_EQ(
      svc.received().back().body,
      R"({"password":"pw","phone":"0912","referralCode":"","username":"sara","verificationToken":"vt-1"})");
  EXPECT_EQ(settings(*h)["token"], "tok-reg");

  // A token in the verify reply is stored whatever else the reply says.
  svc.on("POST", "/api/auth/verify-code",
         reply(200, R"({"registrationRequired":true,"token":"tok-code"})"));
  r = h->call("verify_code", {{"phone", "0912"}, {"code", "1"}});
  EXPECT_EQ(
      dump_compact(r["ok"]),
      R"({"registrationRequired":true,"verificationToken":null,"token":"tok-code","user":null})");
  EXPECT_EQ(settings(*h)["token"], "tok-code");

  // Arguments that do not fit are refused before anything is sent.
  size_t before = svc.received().size();
  EXPECT_TRUE(h->call("login", {{"phone", "0912"}}).contains("err"));
  EXPECT_TRUE(h->call("verify_code", {{"phone", "0912"}, {"code", 12345}}).contains("err"));
  EXPECT_EQ(svc.received().size(), before);
}

TEST_F(AccountCommands, FailuresFoldIntoThreeTexts) {
  store_plain_token(R"("tok-kept")");
  const json login_args = {{"phone", "0912"}, {"password", "pw"}};
  const json code_args = {{"phone", "0912"}, {"code", "1"}};
  const json reg_args = {{"phone", "0912"},
                         {"verificationToken", "v"},
                         {"username", "u"},
                         {"password", "p"},
                         {"referralCode", "r"}};
  struct Cmd {
    const char* name;
    const char* method;
    const char* path;
    json args;
  };
  const Cmd login{"login", "POST", "/api/auth/login", login_args};
  const Cmd code{"request_code", "POST", "/api/auth/request-code", json{{"phone", "0912"}}};
  const Cmd verify{"verify_code", "POST", "/api/auth/verify-code", code_args};
  const Cmd reg{"complete_registration", "POST", "/api/auth/complete-registration", reg_args};
  const Cmd me{"get_account", "GET", "/api/me", nullptr};

  auto redirect = reply(302, "");
  redirect.headers = {{"Location", "/api/auth/login2"}};
  const std::string late_body = R"({"token":"t","user":)" + kUserJson + "}";
  struct Row {
    const char* what;
    Cmd cmd;
    Canned reply;
    std::optional<std::string> err;  // nothing: succeeds
  };
  const Row rows[] = {
      {"service text", login, reply(400, R"({"error":"شماره موبایل نامعتبر است"})"),
       "شماره موبایل نامعتبر است"},
      {"service text beats 401", me, reply(401, R"({"error":"نشست شما منقضی شده است"})"),
       "نشست شما منقضی شده است"},
      {"text kept with its spaces", verify, reply(422, R"({"error":"  کد نادرست است  "})"),
       "  کد نادرست است  "},
      {"white space around the body", login, reply(400, "\n {\"error\":\"x\"} \r\n"), "x"},
      {"blank text, 401", login, reply(401, R"({"error":" \t\u00a0\u2003"})"), kSignedOut},
      {"blank text, 500", login, reply(500, R"({"error":"   "})"), "خطای سرور (500)"},
      {"empty text", reg, reply(409, R"({"error":""})"), "خطای سرور (409)"},
      {"null text", code, reply(500, R"({"error":null})"), "خطای سرور (500)"},
      {"no error member", reg, reply(500, R"({"message":"boom"})"), "خطای سرور (500)"},
      {"error not a text", login, reply(400, R"({"error":{"code":3}})"), "خطای سرور (400)"},
      {"text after the JSON", login, reply(400, R"({"error":"x"} trailing)"), "خطای سرور (400)"},
      {"HTML page", login, reply(503, "<html><body><h1>503</h1></body></html>"), "خطای سرور (503)"},
      {"empty body", login, reply(500, ""), "خطای سرور (500)"},
      {"401 without text", me, reply(401, ""), kSignedOut},
      {"401 with an empty object", login, reply(401, "{}"), kSignedOut},
      {"404", verify, reply(404, "Not Found"), "خطای سرور (404)"},
      {"502", code, reply(502, ""), "خطای سرور (502)"},
      {"redirect answered, not followed", login, redirect, "خطای سرور (302)"},
      {"error body trickles past the deadline", login,
       reply(500, R"({"error":"too late to be read"})", Mode::trickle), "خطای سرور (500)"},
      {"service never answers", login, reply(200, "", Mode::silent), kNetwork},
      {"reply body trickles past the deadline", login, reply(200, late_body, Mode::trickle),
       kNetwork},
      {"login reply without user", login, reply(200, R"({"token":"t"})"), kNetwork},
      {"login reply with id as text", login,
       reply(200, R"({"token":"t","user":{"id":"7","name":"a","role":"b"}})"), kNetwork},
      {"registration reply is HTML", reg, reply(200, "<html></html>"), kNetwork},
      {"empty 200", login, reply(200, ""), kNetwork},
      {"verify reply not an object", verify, reply(200, "[]"), kNetwork},
      {"usage without online", me,
       reply(200, R"({"user":)" + kUserJson + R"(,"usage":{"up":1,"down":2,"total":3,"used":4}})"),
       kNetwork},
      {"account reply without user", me, reply(200, R"({"subscription":null})"), kNetwork},
      {"request_code 204", code, reply(204, ""), std::nullopt},
      {"request_code body never finished is not waited for", code,
       reply(200, R"({"sent":true,"padding":"....................."})", Mode::trickle),
       std::nullopt},
  };

  auto h = start();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    svc.clear();
    svc.on(row.cmd.method, row.cmd.path, row.reply);
    auto r = h->call(row.cmd.name, row.cmd.args);
    if (row.err) {
      EXPECT_EQ(r.value("err", std::string("<succeeded>")), *row.err);
    } else {
      ASSERT_TRUE(r.contains("ok")) << r.dump();
      EXPECT_TRUE(r["ok"].is_null());
    }
    auto sent = svc.received();
    ASSERT_EQ(sent.size(), 1u) << "one request, no retry and no redirect";
    EXPECT_EQ(sent[0].method, row.cmd.method);
    EXPECT_EQ(sent[0].path, row.cmd.path);
  }
  EXPECT_EQ(settings(*h)["token"], "tok-kept") << "a failed command changed the token";
}

TEST_F(AccountCommands, StoredTokenStaysOutOfLogAndStderrOnEveryFailure) {
  const std::string token = "tok-91c4e2-KEEP-OUT";
  store_plain_token("\"" + token + "\"");
  const std::pair<const char*, json> cmds[] = {
      {"get_account", nullptr},
      {"login", {{"phone", "0912"}, {"password", "pw"}}},
      {"request_code", {{"phone", "0912"}}},
      {"verify_code", {{"phone", "0912"}, {"code", "1"}}},
      {"complete_registration",
       {{"phone", "0912"}, {"verificationToken", "v"}, {"username", "u"}, {"password", "p"}, {"referralCode", ""}}},
  };
  const std::pair<const char*, Canned> answers[] = {
      {"401", reply(401, R"({"error":"نشست شما منقضی شده است"})")},
      {"500", reply(500, "")},
      {"bad JSON", reply(200, R"({"user": {"id": 7,)")},
  };

  auto h = start();
  for (const auto& [what, canned] : answers) {
    for (const char* path : {"/api/me", "/api/auth/login", "/api/auth/request-code", "/api/auth/verify-code",
                             "/api/auth/complete-registration"})
      svc.on(path == std::string("/api/me") ? "GET" : "POST", path, canned);
    for (const auto& [cmd, args] : cmds) {
      // request_code reads no reply body, so a broken one is no failure for it.
      bool fails = std::string(what) != "bad JSON" || std::string(cmd) != "request_code";
      EXPECT_EQ(h->call(cmd, args).contains("err"), fails) << what << " " << cmd;
    }
  }
  // The token really was sent, so the failures above happened with it in hand.
  ASSERT_FALSE(svc.received().empty());
  EXPECT_EQ(svc.received().front().header("Authorization"), "Bearer " + token);

  ASSERT_EQ(h->close_and_wait(), 0);

  auto down = start("http://127.0.0.1:" + std::to_string(closed_port()));
  for (const auto& [cmd, args] : cmds) EXPECT_EQ(down->call(cmd, args)["err"], kNetwork) << cmd;
  ASSERT_EQ(down->close_and_wait(), 0);
  EXPECT_EQ(read_text(data() / "logs" / "velkor.log").find(token), std::string::npos) << "the token reached the log";
  for (Headless* p : {h.get(), down.get()})
    EXPECT_EQ(p->stderr_text().find(token), std::string::npos) << "the token reached stderr";
}

TEST_F(AccountCommands, StoredTokenShapesTheAccountRequest) {
  svc.on("GET", "/api/me", reply(200, R"({"user":)" + kUserJson + "}"));
  struct Case {
    const char* what;
    std::optional<std::string> token_json;  // as found in session.json; nothing: no file
    std::optional<std::string> err;
    std::optional<std::string> header;  // Authorization as sent; nothing: no request
  };
  const Case cases[] = {
      {"no settings file", std::nullopt, kSignedOut, std::nullopt},
      {"signed out", "null", kSignedOut, std::nullopt},
      {"control character in the token", R"("ab\u0001cd")", kNetwork, std::nullopt},
      {"line break in the token", R"("ab\r\nX-Injected: 1")", kNetwork, std::nullopt},
      {"empty token", R"("")", std::nullopt, "Bearer "},
      {"tab is allowed", R"("a\tb")", std::nullopt, "Bearer a\tb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc.clear();
    svc.on("GET", "/api/me", reply(200, R"({"user":)" + kUserJson + "}"));
    fs::remove_all(data());
    if (c.token_json) store_plain_token(*c.token_json);
    auto h = start();
    auto r = h->call("get_account");
    if (c.err)
      EXPECT_EQ(r.value("err", std::string("<succeeded>")), *c.err);
    else
      EXPECT_TRUE(r.contains("ok")) << r.dump();
    auto sent = svc.received();
    if (!c.header) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), *c.header);
  }
}

TEST_F(AccountCommands, BaseAddressAndUnreachableService) {
  svc.on("POST", "/api/auth/login", reply(200, R"({"token":"t","user":)" + kUserJson + "}"));
  auto h = start(svc.base() + "///");
  EXPECT_TRUE(h->call("login", {{"phone", "1"}, {"password", "2"}}).contains("ok"));
  ASSERT_EQ(svc.received().size(), 1u);
  EXPECT_EQ(svc.received()[0].path, "/api/auth/login");

  // One host at a time on the data folder.
  ASSERT_EQ(h->close_and_wait(), 0);
  auto ftp = start("ftp://127.0.0.1:9");
  EXPECT_EQ(ftp->call("login", {{"phone", "1"}, {"password", "2"}})["err"], kNetwork);
  ASSERT_EQ(ftp->close_and_wait(), 0);
  auto nobody = start("http://127.0.0.1:" + std::to_string(closed_port()));
  for (const char* cmd : {"login", "request_code"})
    EXPECT_EQ(nobody->call(cmd, {{"phone", "1"}, {"password", "2"}})["err"], kNetwork) << cmd;

  // Signing out while signed out still writes the file.
  fs::remove(data() / "session.json");
  EXPECT_TRUE(nobody->call("logout")["ok"].is_null());
  EXPECT_TRUE(fs::exists(data() / "session.json"));
}

// A sign-out while a sign-in is still waiting for the service ends signed out: the
// token that arrives afterwards is not kept.
TEST_F(AccountCommands, SignOutDuringSignInEndsSignedOut) {
  // The reply's body comes a byte at a time: the sign-in is still out for seconds.
  auto slow = reply(200, R"({"token":"tok-late-SECRET","user":)" + kUserJson + "}", Mode::trickle);
  slow.gap = std::chrono::milliseconds(20);
  svc.on("POST", "/api/auth/login", slow);
  HeadlessOptions o;
  o.data_dir = data();
  o.api_base = svc.base();
  o.env = {"VELKOR_WIRESOCK_URL=http://127.0.0.1:9/wiresock-setup.exe"};
  Headless h(o);
  int id = h.send("login", {{"phone", "09120000000"}, {"password", "x"}});
  for (int i = 0; i < 400 && svc.received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(svc.received().size(), 1u);
  EXPECT_TRUE(h.call("logout")["ok"].is_null());
  EXPECT_EQ(h.wait_reply(id).value("err", ""), "در این میان از حساب خارج شدید؛ ورود انجام نشد.");
  EXPECT_TRUE(settings(h)["token"].is_null());
  EXPECT_EQ(h.close_and_wait(), 0);
  EXPECT_NE(read_text(data() / "session.json").find("\"token\": null"), std::string::npos);
}

}  // namespace
}  // namespace velkor::testing
