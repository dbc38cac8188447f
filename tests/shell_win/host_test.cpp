// The WebView2 host against the fake runtime: what the page gets served, which messages
// and addresses it accepts, calls made before the view exists, and how it comes through
// the runtime's own failures.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

  WebView2Host& make(bool developer = false, const std::function<void(HostOptions&)>& tune = {}) {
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
    o.retry_every = std::chrono::milliseconds(20);
    o.retry_for = std::chrono::milliseconds(3000);
    if (tune) tune(o);
    host_ = std::make_unique<WebView2Host>(loader_, parent_, std::move(o));
    host_->on_message([this](std::string_view m) { messages_.emplace_back(m); });
    host_->on_failed([this](const std::string& why) { failures_.push_back(why); });
    return *host_;
  }

  void start_and_wait() {
    host_->start();
    ASSERT_TRUE(pump_until([&] { return host_->ready(); }));
  }

  // Loads the page and waits for its document.
  void load_page() {
    std::size_t before = runtime().documents.size();
    host_->navigate("https://velkor.localhost/index.html");
    ASSERT_TRUE(pump_until([&] { return runtime().documents.size() > before; }));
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
  // The runtime adds the script later, through the loop: the page's first document must
  // still have it, or the page boots without its bridge.
  ASSERT_TRUE(pump_until([] { return !runtime().documents.empty(); }));
  EXPECT_EQ(runtime().documents[0].scripts, 1);
  host.eval("third()");
  EXPECT_EQ(calls_starting(L"exec ").back(), L"exec third()");
  EXPECT_EQ(calls_starting(L"environment "), std::vector<std::wstring>{L"environment C:\\users\\test\\Local\\Velkor\\WebView2"});
}

TEST_F(Host, TheFirstDocumentHasTheBridgeHoweverSlowlyTheScriptIsAdded) {
  runtime().knobs.script_added_ms = 700;  // reports show 1.5 s on a loaded machine
  make();
  host_->start();
  load_page();
  EXPECT_EQ(runtime().documents.back().scripts, 1);
  EXPECT_TRUE(host_->ready());
}

TEST_F(Host, ShippingBuildsHaveNoDeveloperToolsBrowserKeysOrMenusButForTextFields) {
  for (bool developer : {false, true}) {
    SCOPED_TRACE(developer ? "developer" : "shipping");
    runtime().reset();
    make(developer);
    start_and_wait();
    std::wstring want = developer ? L"settings devtools=1 menus=1 zoom=1 keys=1" : L"settings devtools=0 menus=1 zoom=0 keys=0";
    EXPECT_EQ(calls_starting(L"settings ").back(), want);
    // The context menu: the whole of it for developers; otherwise only cut, copy and paste,
    // and only in a text field (the configuration editor's paste by mouse).
    using Names = std::vector<std::wstring>;
    const Names whole{L"emoji", L"undo", L"cut", L"copy", L"paste", L"selectAll", L"spellCheck", L"inspectElement"};
    const Names editing{L"cut", L"copy", L"paste"};
    EXPECT_EQ(runtime().context_menu(/*editable=*/true), developer ? whole : editing);
    EXPECT_EQ(runtime().context_menu(/*editable=*/false).empty(), !developer);
    host_.reset();
  }
}

// A window, not a browser: no autofill or saved passwords in the sign-in fields, no pinch
// zoom or swipe back, no navigating to a dropped file, the page's colour before it paints,
// and the runtime's own texts (form validation) in Persian.
TEST_F(Host, RuntimeSettingsFitAWindowOfOurOwn) {
  make();
  start_and_wait();
  for (const wchar_t* want : {L"autofill 0", L"password 0", L"pinch 0", L"swipe 0", L"drop 0",
                              L"background 255,11,15,26", L"language fa"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(want)));
    EXPECT_EQ(calls_starting(want).size(), 1u);
  }
}

TEST_F(Host, AltSpaceInThePageOpensTheWindowsSystemMenu) {
  make();
  start_and_wait();
  struct Case {
    COREWEBVIEW2_KEY_EVENT_KIND kind;
    UINT key;
    bool ours;
  };
  const Case cases[] = {
      {COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, VK_SPACE, true},
      {COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, VK_SPACE, false},   // a space typed in a field
      {COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, VK_F4, false},  // Alt+F4 is the system's already
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(runtime().key(c.kind, c.key), c.ours);
    MSG m{};
    bool menu = PeekMessageW(&m, parent_, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE) != FALSE;
    EXPECT_EQ(menu, c.ours);
    if (menu) {
      EXPECT_EQ(m.wParam & 0xFFF0, static_cast<WPARAM>(SC_KEYMENU));
    }
  }
}

TEST_F(Host, PassingCreationErrorsAreRetriedUntilTheViewIsMade) {
  struct Case {
    const char* name;
    bool environment;
    HRESULT hr;
  };
  const Case cases[] = {
      {"environment at logon", true, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},           // 0x80070490
      {"environment, old browser leaving", true, HRESULT_FROM_WIN32(ERROR_BUSY)},    // 0x800700AA
      {"controller at logon", false, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
      {"controller, old browser leaving", false, HRESULT_FROM_WIN32(ERROR_BUSY)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime().reset();
    failures_.clear();
    auto& fails = c.environment ? runtime().knobs.environment_failures : runtime().knobs.controller_failures;
    fails = {c.hr, c.hr};
    make();
    host_->navigate("https://velkor.localhost/index.html");
    host_->start();
    ASSERT_TRUE(pump_until([&] { return host_->ready() || !failures_.empty(); }));
    EXPECT_TRUE(failures_.empty()) << failures_[0];
    EXPECT_EQ(calls_starting(L"environment ").size(), 3u);  // a failed controller takes its environment along
    ASSERT_TRUE(pump_until([] { return !runtime().documents.empty(); }));
    EXPECT_EQ(calls_starting(L"Navigate ").size(), 1u);
    EXPECT_EQ(runtime().documents[0].scripts, 1);
    host_.reset();
  }
}

TEST_F(Host, APassingErrorThatLastsIsGivenUpOnAndRetryStartsOver) {
  runtime().knobs.environment = HRESULT_FROM_WIN32(ERROR_BUSY);
  make(false, [](HostOptions& o) { o.retry_for = std::chrono::milliseconds(300); });
  host_->navigate("https://velkor.localhost/index.html");
  host_->start();
  ASSERT_TRUE(pump_until([&] { return !failures_.empty(); }));
  EXPECT_NE(failures_[0].find("0x800700AA"), std::string::npos) << failures_[0];
  EXPECT_GT(calls_starting(L"environment ").size(), 2u);
  EXPECT_TRUE(host_->failed());
  // The user's retry: the runtime is fine now, and the page comes with the view.
  runtime().knobs.environment = S_OK;
  host_->retry();
  ASSERT_TRUE(pump_until([] { return !runtime().documents.empty(); }));
  EXPECT_EQ(failures_.size(), 1u);
  EXPECT_EQ(runtime().documents[0].uri, L"https://velkor.localhost/index.html");
}

TEST_F(Host, EachKindOfProcessFailureIsRecoveredFrom) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    bool reload, new_view;
  };
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true, false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, true, false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, false, true},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, false, false},  // the runtime brings it back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    runtime().reset();
    messages_.clear();
    make();
    start_and_wait();
    load_page();
    std::size_t documents = runtime().documents.size();
    runtime().fail_process(c.kind);
    if (c.reload || c.new_view) {
      ASSERT_TRUE(pump_until([&] { return runtime().documents.size() > documents; }));
    } else {
      pump_until([] { return false; }, 150);
    }
    EXPECT_EQ(calls_starting(L"reload").size(), c.reload ? 1u : 0u);
    EXPECT_EQ(calls_starting(L"environment ").size(), c.new_view ? 2u : 1u);
    EXPECT_EQ(runtime().documents.size(), documents + (c.reload || c.new_view ? 1 : 0));
    // The page boots again with its bridge, and talks to us once per message.
    EXPECT_EQ(runtime().documents.back().scripts, 1);
    runtime().post_message(kOrigin, L"hello");
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(failures_.empty());
    host_.reset();
  }
}

TEST_F(Host, ThreeFailuresWithinAMinuteAreGivenUpOnUntilRetry) {
  make();
  start_and_wait();
  load_page();
  runtime().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_TRUE(pump_until([] { return runtime().documents.size() == 2; }));
  runtime().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(pump_until([] { return runtime().documents.size() == 3; }));
  runtime().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  ASSERT_TRUE(pump_until([&] { return !failures_.empty(); }));
  EXPECT_NE(failures_[0].find("render_unresponsive"), std::string::npos) << failures_[0];
  EXPECT_FALSE(host_->ready());
  host_->retry();
  ASSERT_TRUE(pump_until([] { return runtime().documents.size() == 4; }));
  EXPECT_EQ(runtime().documents.back().scripts, 1);
  EXPECT_EQ(failures_.size(), 1u);
}

TEST_F(Host, ASuspendedViewGetsWhatWaitedWhenShown) {
  make(false, [](HostOptions& o) { o.max_held = 3; });
  start_and_wait();
  load_page();
  host_->set_visible(true);
  host_->suspend();  // a visible view is never suspended
  EXPECT_TRUE(calls_starting(L"suspend").empty());
  for (int held : {2, 5}) {  // within the limit, and past it
    SCOPED_TRACE(held);
    runtime().calls.clear();
    host_->set_visible(false);
    host_->suspend();
    ASSERT_TRUE(pump_until([] { return runtime().suspended; }));
    for (int i = 0; i < held; ++i) host_->eval("event(" + std::to_string(i) + ")");
    EXPECT_TRUE(calls_starting(L"exec").empty());
    std::size_t documents = runtime().documents.size();
    host_->set_visible(true);
    EXPECT_FALSE(runtime().suspended);
    if (held <= 3) {
      EXPECT_EQ(calls_starting(L"exec ").size(), static_cast<std::size_t>(held));
      EXPECT_EQ(calls_starting(L"exec ").back(), L"exec event(1)");
    } else {
      // Too much to replay: the page starts again from the core's state.
      EXPECT_TRUE(calls_starting(L"exec").empty());
      ASSERT_TRUE(pump_until([&] { return runtime().documents.size() > documents; }));
    }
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
    host.start();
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
