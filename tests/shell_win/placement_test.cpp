// Where the window stands on the screen: centred in the work area both ways, its page
// inside the work area when maximised and back at its size after, and the size the
// system suggests when it moves to a screen of another scale.
#include <gtest/gtest.h>

#include "shell/win/window_win.h"
#include "support.h"

namespace velkor::shell::win {
namespace {

using testing_win::pump_until;
using testing_win::runtime;

class Placement : public ::testing::Test {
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
    auto w = create_window_win(o, [](std::string_view) { return std::optional<PageFile>(); }, loader_);
    ASSERT_TRUE(w) << w.error();
    window_ = std::move(*w);
    hwnd_ = FindWindowW(L"Velkor.Window", L"Velkor");
    ASSERT_TRUE(hwnd_);
    // The first show makes the view.
    window_->show();
    ASSERT_TRUE(pump_until([] { return runtime().view_ready; }));
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
    work_ = mi.rcWork;
  }
  void TearDown() override {
    window_.reset();
    runtime().reset();
  }
  // The client area (the page and its resizing edge) in screen coordinates.
  RECT client_on_screen() const {
    RECT c;
    GetClientRect(hwnd_, &c);
    POINT tl{c.left, c.top}, br{c.right, c.bottom};
    ClientToScreen(hwnd_, &tl);
    ClientToScreen(hwnd_, &br);
    return {tl.x, tl.y, br.x, br.y};
  }

  testing_win::FakeLoader loader_;
  std::unique_ptr<Window> window_;
  HWND hwnd_ = nullptr;
  RECT work_{};
};

TEST_F(Placement, OpensCentredInTheWorkArea) {
  RECT r;
  GetWindowRect(hwnd_, &r);
  EXPECT_NEAR((r.left + r.right) / 2, (work_.left + work_.right) / 2, 1);
  EXPECT_NEAR((r.top + r.bottom) / 2, (work_.top + work_.bottom) / 2, 1);
  EXPECT_GE(r.top, work_.top);
  EXPECT_GE(r.left, work_.left);
}

TEST_F(Placement, MaximisedThePageStaysOnTheScreenAndRestoresToItsSize) {
  window_->show();
  RECT before;
  GetWindowRect(hwnd_, &before);
  window_->toggle_maximize();
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd_) != FALSE; }));
  pump_until([] { return false; }, 200);
  const RECT c = client_on_screen();
  SCOPED_TRACE("client " + std::to_string(c.left) + "," + std::to_string(c.top) + " " + std::to_string(c.right) + "," +
               std::to_string(c.bottom) + " work " + std::to_string(work_.left) + "," + std::to_string(work_.top) +
               " " + std::to_string(work_.right) + "," + std::to_string(work_.bottom));
  EXPECT_GE(c.left, work_.left);
  EXPECT_GE(c.top, work_.top);
  EXPECT_LE(c.right, work_.right);
  EXPECT_LE(c.bottom, work_.bottom);
  // Larger than the window was: it did maximise.
  EXPECT_GT(c.right - c.left, before.right - before.left);

  window_->toggle_maximize();
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd_) == FALSE; }));
  RECT after;
  GetWindowRect(hwnd_, &after);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
}

// Moved to a screen of another scale, the window takes the rectangle the system suggests.
TEST_F(Placement, TakesTheSizeSuggestedForAnotherScale) {
  // Within this test screen's 1280 x 800; the size the system would give 112 %.
  RECT suggested{60, 40, 60 + 1100, 40 + 740};
  SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(108, 108), reinterpret_cast<LPARAM>(&suggested));
  RECT r;
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.left, suggested.left);
  EXPECT_EQ(r.top, suggested.top);
  EXPECT_EQ(r.right - r.left, 1100);
  EXPECT_EQ(r.bottom - r.top, 740);
}

}  // namespace
}  // namespace velkor::shell::win
