// The window around the view, with the fake runtime: size, close, dispatch, the injected
// bridge, the opener's limits, and the window's part in the runtime's failures, focus,
// hiding and the end of the session.
#include <gtest/gtest.h>

#include <thread>

#include "process.h"
#include "shell/win/window_win.h"
#include "support.h"

namespace velkor::shell::win {
namespace {

using testing_win::calls_starting;
using testing_win::pump_until;
using testing_win::runtime;
using testing_win::wide;

WindowOptions main_options() {
  WindowOptions o;
  o.title = "Velkor";
  o.width = 980;
  o.height = 660;
  o.min_width = 880;
  o.min_height = 600;
  o.decorated = false;
  o.bridge_scripts = {"((post, platform) => { one(); })", "((post, platform) => { two(); })"};
  o.csp = "default-src 'self'";
  return o;
}

std::optional<PageFile> serve_index(std::string_view path) {
  if (path == "index.html") return PageFile{"<!doctype html>", "text/html"};
  return std::nullopt;
}

class WindowWin : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime().reset();
    make(main_options());
    window_->show();
    // The view is there once its bridge script is in place.
    ASSERT_TRUE(pump_until([] { return runtime().scripts_in_place > 0; }));
  }
  void TearDown() override {
    window_.reset();
    runtime().reset();
  }

  void make(const WindowOptions& o) {
    WinTimings t;
    t.suspend_after = std::chrono::milliseconds(50);
    t.retry_every = std::chrono::milliseconds(20);
    t.retry_for = std::chrono::milliseconds(200);
    auto w = create_window_win(o, &serve_index, loader_, t);
    ASSERT_TRUE(w) << w.error();
    window_ = std::move(*w);
    hwnd_ = FindWindowW(L"Velkor.Window", wide(o.title.c_str()).c_str());
    ASSERT_TRUE(hwnd_);
  }

  // The failure's retry button, when it is shown.
  HWND retry_button() const {
    HWND b = FindWindowExW(hwnd_, nullptr, L"Button", nullptr);
    return b && IsWindowVisible(b) ? b : nullptr;
  }

  testing_win::FakeLoader loader_;
  std::unique_ptr<Window> window_;
  HWND hwnd_ = nullptr;
};

TEST_F(WindowWin, OpensAtItsSizeCentredAndKeepsItsMinimum) {
  UINT dpi = GetDpiForWindow(hwnd_);
  RECT r;
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.right - r.left, MulDiv(980, dpi, 96));
  EXPECT_EQ(r.bottom - r.top, MulDiv(660, dpi, 96));
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
  EXPECT_NEAR((r.left + r.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2, 1);
  // The system's resize stops at the minimum.
  MINMAXINFO mm{};
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, MulDiv(880, dpi, 96));
  EXPECT_EQ(mm.ptMinTrackSize.y, MulDiv(600, dpi, 96));
  // Frameless: the page fills the window but for the thin resizing edge.
  RECT client;
  GetClientRect(hwnd_, &client);
  EXPECT_EQ(client.right - client.left, r.right - r.left);
  EXPECT_EQ(SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(r.left + 1, r.top + 1)), HTTOPLEFT);
  EXPECT_EQ(SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(r.right - 1, (r.top + r.bottom) / 2)), HTRIGHT);
  EXPECT_EQ(SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2)), HTCLIENT);
}

TEST_F(WindowWin, CloseGoesToTheHandlerAndTheWindowStays) {
  int asked = 0;
  window_->on_close_requested([&] { ++asked; });
  window_->show();
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);  // the system's close (Alt+F4, the taskbar)
  window_->request_close();            // the page's
  pump_until([&] { return asked == 2; });
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_TRUE(window_->visible());
  window_->hide();
  EXPECT_FALSE(window_->visible());
  EXPECT_EQ(calls_starting(L"visible ").back(), L"visible 0");
}

TEST_F(WindowWin, DispatchFromAnotherThreadRunsOnTheMainLoopInOrder) {
  const DWORD main = GetCurrentThreadId();
  std::vector<int> order;
  std::vector<DWORD> threads;
  std::thread other([&] {
    for (int i = 0; i < 50; ++i)
      window_->dispatch([&, i] {
        order.push_back(i);
        threads.push_back(GetCurrentThreadId());
      });
  });
  other.join();
  pump_until([&] { return order.size() == 50; });
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  for (DWORD t : threads) EXPECT_EQ(t, main);
}

TEST_F(WindowWin, InjectsTheBridgeWithTheViewsChannelAndServesItsOwnOrigin) {
  auto scripts = calls_starting(L"script ");
  ASSERT_EQ(scripts.size(), 1u);
  const std::wstring& s = scripts[0];
  auto one = s.find(L"one(); }))(post, 'windows')"), two = s.find(L"two(); }))(post, 'windows')");
  EXPECT_NE(s.find(L"wv.postMessage.bind(wv)"), std::wstring::npos) << "the channel is bound once, before the page";
  ASSERT_NE(one, std::wstring::npos);
  ASSERT_NE(two, std::wstring::npos);
  EXPECT_LT(one, two);
  EXPECT_EQ(window_->origin(), "https://velkor.localhost/");
  EXPECT_EQ(window_->platform_name(), "windows");
  window_->navigate("index.html");
  pump_until([] { return !calls_starting(L"Navigate ").empty(); });
  EXPECT_EQ(calls_starting(L"Navigate "), std::vector<std::wstring>{L"Navigate https://velkor.localhost/index.html"});
  // The view's profile lives in the user's local application data, never beside the program.
  auto env = calls_starting(L"environment ");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_NE(env[0].find(L"\\Velkor\\WebView2"), std::wstring::npos);
  EXPECT_NE(env[0].find(L"Local"), std::wstring::npos);
}

TEST_F(WindowWin, PageMessagesAreHandledOutsideTheRuntimesEvent) {
  std::vector<std::string> got;
  window_->on_message([&](std::string_view m) {
    got.emplace_back(m);
    // What a file dialog does: a loop of its own until the user is done.
    pump_until([] { return false; }, 30);
  });
  runtime().post_message(L"https://velkor.localhost/index.html", L"first");
  runtime().post_message(L"https://velkor.localhost/index.html", L"second");
  ASSERT_TRUE(pump_until([&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(runtime().nested_loops, 0) << "a message loop ran inside the runtime's event handler";
}

TEST_F(WindowWin, FocusFollowsActivationAndTheViewKnowsWhereTheWindowIs) {
  std::size_t focus = calls_starting(L"focus").size();
  SendMessageW(hwnd_, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);  // back through Alt+Tab
  EXPECT_GT(calls_starting(L"focus").size(), focus);
  RECT r;
  GetWindowRect(hwnd_, &r);
  SetWindowPos(hwnd_, nullptr, r.left + 40, r.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_FALSE(calls_starting(L"parent moved").empty());
  // Minimised, the page keeps the size it had.
  std::wstring bounds = calls_starting(L"bounds ").back();
  ShowWindow(hwnd_, SW_MINIMIZE);
  pump_until([] { return false; }, 100);
  EXPECT_EQ(calls_starting(L"bounds ").back(), bounds);
  ShowWindow(hwnd_, SW_RESTORE);
}

TEST_F(WindowWin, SessionEndStopsTheTunnelBeforeAnswering) {
  int ended = 0;
  window_->on_session_end([&] { ++ended; });
  window_->hide();  // the program usually sits in the tray
  EXPECT_EQ(SendMessageW(hwnd_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(hwnd_, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // cancelled: nothing ends
  EXPECT_EQ(ended, 0);
  SendMessageW(hwnd_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(ended, 1);  // done before the system is told it may go on
  SendMessageW(hwnd_, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(ended, 1);
}

TEST_F(WindowWin, OpensOnlyWebAndMailAddresses) {
  for (const char* uri : {"file:///C:/windows/system32/calc.exe", "calc.exe", "ms-settings:", "javascript:1", "",
                          "mailto", "http:/x"}) {
    SCOPED_TRACE(uri);
    EXPECT_FALSE(window_->open_uri(uri));
  }
  // The bridge passes these on; the window must not refuse them (it once refused mailto:).
  for (const char* uri : {"https://example.com/a", "HTTP://example.com", "mailto:support@example.com", "MailTo:a@b"}) {
    SCOPED_TRACE(uri);
    EXPECT_TRUE(openable_address(uri));
  }
}

}  // namespace
}  // namespace velkor::shell::win

namespace velkor::shell::win {
namespace {

// Windows made in the test itself: a start in the tray, a failing runtime, a small screen.
class WindowWinStart : public WindowWin {
 protected:
  void SetUp() override { runtime().reset(); }
};

TEST_F(WindowWinStart, ABackgroundStartMakesNoViewAndAHiddenOneIsSuspended) {
  make(main_options());
  window_->navigate("index.html");
  window_->eval("early()");
  pump_until([] { return false; }, 150);
  EXPECT_TRUE(calls_starting(L"environment ").empty()) << "a start in the tray made a view";
  window_->show();
  ASSERT_TRUE(pump_until([] { return !runtime().documents.empty(); }));
  EXPECT_EQ(runtime().documents[0].scripts, 1);
  window_->hide();
  EXPECT_EQ(calls_starting(L"visible ").back(), L"visible 0");
  ASSERT_TRUE(pump_until([] { return runtime().suspended; }));
  window_->eval("while_hidden()");
  EXPECT_EQ(calls_starting(L"exec while_hidden()").size(), 0u);
  window_->show();
  EXPECT_FALSE(runtime().suspended);
  EXPECT_EQ(calls_starting(L"exec while_hidden()").size(), 1u);
}

TEST_F(WindowWinStart, AViewThatCannotBeMadeLeavesTheProgramRunningWithARetry) {
  for (HRESULT hr : {E_ACCESSDENIED, HRESULT_FROM_WIN32(ERROR_BUSY)}) {  // at once, and after retrying
    SCOPED_TRACE(hr);
    runtime().reset();
    runtime().knobs.environment = hr;
    make(main_options());
    window_->navigate("index.html");
    window_->show();
    ASSERT_TRUE(pump_until([&] { return retry_button() != nullptr; }));
    EXPECT_EQ(window_->exit_code(), 0);
    MSG quit{};
    EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "the program was ended";
    wchar_t text[512] = {};
    GetWindowTextW(FindWindowExW(hwnd_, nullptr, L"Static", nullptr), text, 512);
    EXPECT_EQ(std::wstring(text), view_failed_text());
    // The runtime is back: the button makes the view, and the page loads in it.
    runtime().knobs.environment = S_OK;
    SendMessageW(retry_button(), BM_CLICK, 0, 0);
    ASSERT_TRUE(pump_until([] { return !runtime().documents.empty(); }));
    EXPECT_EQ(retry_button(), nullptr);
    EXPECT_EQ(calls_starting(L"visible ").back(), L"visible 1");
    window_.reset();
  }
}

TEST_F(WindowWinStart, FitsIntoTheWorkAreaOfASmallScreen) {
  RECT wa{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  WindowOptions o = main_options();
  o.title = "Velkor small screen";
  // Larger than the screen, as 880×600 is on 1366×768 at 125 %.
  o.width = o.min_width = static_cast<int>((wa.right - wa.left) * 2);
  o.height = o.min_height = static_cast<int>((wa.bottom - wa.top) * 2);
  make(o);
  RECT r;
  GetWindowRect(hwnd_, &r);
  EXPECT_GE(r.left, wa.left);
  EXPECT_GE(r.top, wa.top);
  EXPECT_LE(r.right, wa.right);
  EXPECT_LE(r.bottom, wa.bottom);
  MINMAXINFO mm{};
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_LE(mm.ptMinTrackSize.x, wa.right - wa.left);
  EXPECT_LE(mm.ptMinTrackSize.y, wa.bottom - wa.top);
}

}  // namespace
}  // namespace velkor::shell::win
