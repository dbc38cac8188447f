// The WebView2 host against the fake runtime: what the page gets served, which messages
// and addresses it accepts, and calls made before the view exists.
#include <gtest/gtest.h>

#include <map>

#include "shell/win/webview2_host.h"
#include "support.h"

namespace velkor::shell::win {
namespace {

using testing_win::calls_starting;
using testing_win::pump_until;
using testing_win::runtime;

const std::wstring kOrigin = L"https://velkor.localhost/";
const char* kCsp = "default-src 'self'; connect-src 'self' ipc:";

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime().reset();
    parent_ = CreateWindowExW(0, L"STATIC", L"host test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(parent_);
  }
  void TearDown() override {
    host_.reset();
    runtime().reset();
    DestroyWindow(parent_);
  }

  WebView2Host& make(bool developer = false) {
    HostOptions o;
    o.origin = "https://velkor.localhost/";
    o.csp = kCsp;
    o.init_script = "/* bridge */";
    o.user_data = L"C:\\users\\test\\Local\\Velkor\\WebView2";
    o.developer = developer;
    o.serve = [](std::string_view path) -> std::optional<PageFile> {
      static const std::map<std::string, PageFile, std::less<>> files = {
          {"index.html", {"<!doctype html>", "text/html; charset=utf-8"}},
          {"assets/app.js", {"console.log(1)", "text/javascript"}},
          {"covers/نبرد.jpg", {"JPEG", "image/jpeg"}},
      };
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    host_ = std::make_unique<WebView2Host>(loader_, parent_, std::move(o));
    host_->on_message([this](std::string_view m) { messages_.emplace_back(m); });
    host_->on_failed([this](const std::string& why) { failures_.push_back(why); });
    return *host_;
  }

  void start_and_wait() {
    ASSERT_TRUE(host_->start().ok());
    ASSERT_TRUE(pump_until([&] { return host_->ready(); }));
  }

  testing_win::FakeLoader loader_;
  HWND parent_ = nullptr;
  std::unique_ptr<WebView2Host> host_;
  std::vector<std::string> messages_;
  std::vector<std::string> failures_;
};

TEST_F(Host, ServesThePageWithItsPolicyAndNothingElse) {
  make();
  start_and_wait();
  EXPECT_EQ(calls_starting(L"filter "), std::vector<std::wstring>{L"filter https://velkor.localhost/*"});
  struct Case {
    std::wstring uri;
    int status;  // 0: not ours, left to the view
    std::string body;
    std::wstring type;
  };
  const Case cases[] = {
      {L"https://velkor.localhost/", 200, "<!doctype html>", L"text/html; charset=utf-8"},
      {L"https://velkor.localhost/index.html#games", 200, "<!doctype html>", L"text/html; charset=utf-8"},
      {L"https://velkor.localhost/assets/app.js?v=3", 200, "console.log(1)", L"text/javascript"},
      {L"https://velkor.localhost/covers/%D9%86%D8%A8%D8%B1%D8%AF.jpg", 200, "JPEG", L"image/jpeg"},
      {L"https://velkor.localhost/assets/missing.js", 404, "", L""},
      {L"https://velkor.localhost/../../windows/win.ini", 404, "", L""},
      {L"https://velkor.localhost.evil.example/index.html", 0, "", L""},
      {L"https://example.com/index.html", 0, "", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri.begin(), c.uri.end()));
    fake::Response r = runtime().request(c.uri);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) continue;
    EXPECT_EQ(r.body, c.body);
    // Every answer of ours carries the policy, the 404s included.
    EXPECT_NE(r.headers.find(L"Content-Security-Policy: default-src 'self'; connect-src 'self' ipc:"),
              std::wstring::npos);
    if (!c.type.empty()) EXPECT_NE(r.headers.find(L"Content-Type: " + c.type), std::wstring::npos);
  }
}

TEST_F(Host, TakesMessagesOnlyFromThePageItself) {
  make();
  start_and_wait();
  struct Case {
    std::wstring source;
    bool delivered;
  };
  const Case cases[] = {
      {L"https://velkor.localhost/index.html", true},
      {L"https://velkor.localhost/", true},
      {L"https://evil.example/", false},
      {L"https://velkor.localhost.evil.example/index.html", false},
      {L"http://velkor.localhost/index.html", false},
      {L"about:blank", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source.begin(), c.source.end()));
    messages_.clear();
    runtime().post_message(c.source, L"{\"id\":1,\"op\":\"app.name\",\"args\":null}");
    EXPECT_EQ(messages_.size(), c.delivered ? 1u : 0u);
    if (c.delivered && !messages_.empty()) EXPECT_EQ(messages_[0], "{\"id\":1,\"op\":\"app.name\",\"args\":null}");
  }
}

TEST_F(Host, RefusesEveryOtherAddressAndEveryNewWindow) {
  make();
  start_and_wait();
  struct Case {
    std::wstring uri;
    bool allowed;
  };
  const Case cases[] = {
      {L"https://velkor.localhost/index.html", true},
      {L"https://velkor.localhost/index.html?dev", true},
      {L"https://example.com/", false},
      {L"http://127.0.0.1:3000/", false},
      {L"file:///C:/windows/win.ini", false},
      {L"javascript:alert(1)", false},
      {L"https://velkor.localhost.evil.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri.begin(), c.uri.end()));
    EXPECT_EQ(runtime().navigation_allowed(c.uri), c.allowed);
    EXPECT_EQ(runtime().navigation_allowed(c.uri, /*frame=*/true), c.allowed);
    EXPECT_TRUE(runtime().new_window_handled(c.uri));  // handled = no window opens
  }
}

TEST_F(Host, CallsBeforeTheViewWaitAndRunInOrder) {
  auto& host = make();
  host.navigate("https://velkor.localhost/index.html");
  host.eval("first()");
  host.eval("second()");
  EXPECT_TRUE(runtime().calls.empty());  // nothing reaches a view that does not exist
  start_and_wait();
  pump_until([] { return !calls_starting(L"navigate ").empty(); });
  std::vector<std::wstring> order;
  for (const auto& c : runtime().calls)
    if (c.rfind(L"script ", 0) == 0 || c.rfind(L"Navigate ", 0) == 0 || c.rfind(L"exec ", 0) == 0) order.push_back(c);
  // The bridge script is in place before the page's first document.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"script /* bridge */", L"Navigate https://velkor.localhost/index.html",
                                              L"exec first()", L"exec second()"}));
  host.eval("third()");
  EXPECT_EQ(calls_starting(L"exec ").back(), L"exec third()");
  EXPECT_EQ(calls_starting(L"environment "), std::vector<std::wstring>{L"environment C:\\users\\test\\Local\\Velkor\\WebView2"});
}

TEST_F(Host, ShippingBuildsHaveNoDeveloperToolsMenusOrBrowserKeys) {
  for (bool developer : {false, true}) {
    SCOPED_TRACE(developer ? "developer" : "shipping");
    runtime().reset();
    make(developer);
    start_and_wait();
    std::wstring want = developer ? L"settings devtools=1 menus=1 zoom=1 keys=1" : L"settings devtools=0 menus=0 zoom=0 keys=0";
    EXPECT_EQ(calls_starting(L"settings ").back(), want);
    host_.reset();
  }
}

TEST_F(Host, AFailedEnvironmentOrControllerIsReportedOnceAndDropsTheQueue) {
  for (bool environment : {true, false}) {
    SCOPED_TRACE(environment ? "environment" : "controller");
    runtime().reset();
    failures_.clear();
    (environment ? runtime().knobs.environment : runtime().knobs.controller) = E_ACCESSDENIED;
    auto& host = make();
    host.eval("never()");
    ASSERT_TRUE(host.start().ok());
    ASSERT_TRUE(pump_until([&] { return !failures_.empty(); }));
    pump_until([] { return false; }, 100);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_NE(failures_[0].find("0x80070005"), std::string::npos) << failures_[0];
    EXPECT_FALSE(host.ready());
    host.eval("later()");
    EXPECT_TRUE(calls_starting(L"exec ").empty());
    host_.reset();
  }
}

}  // namespace
}  // namespace velkor::shell::win
