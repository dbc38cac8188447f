// The window around the view, with the fake runtime: size, close, dispatch, the injected
// bridge and the opener's limits.
#include <gtest/gtest.h>

#include <thread>

#include "shell/win/window_win.h"
#include "support.h"

namespace velkor::shell::win {
namespace {

using testing_win::calls_starting;
using testing_win::pump_until;
using testing_win::runtime;

class WindowWin : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime().reset();
    WindowOptions o;
    o.title = "Velkor";
    o.width = 980;
    o.height = 660;
    o.min_width = 880;
    o.min_height = 600;
    o.decorated = false;
    o.bridge_scripts = {"((post, platform) => { one(); })", "((post, platform) => { two(); })"};
    o.csp = "default-src 'self'";
    auto w = create_window_win(o, [](std::string_view) { return std::optional<PageFile>(); }, loader_);
    ASSERT_TRUE(w) << w.error();
    window_ = std::move(*w);
    hwnd_ = FindWindowW(L"Velkor.Window", L"Velkor");
    ASSERT_TRUE(hwnd_);
    ASSERT_TRUE(pump_until([] { return runtime().view_ready; }));
  }
  void TearDown() override {
    window_.reset();
    runtime().reset();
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
