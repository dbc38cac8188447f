// The notification-area icon through the real Shell_NotifyIconW (recorded on the way):
// added with its tooltip, each click acting once, the Persian menu, Explorer's restart.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/win/tray_win.h"
#include "support.h"

namespace velkor::shell::win {
namespace {

using testing_win::pump_until;

struct Seen {
  DWORD message;
  std::wstring tip;
  UINT version;
  UINT flags = 0;
  HICON icon = nullptr;
  std::wstring info_title, info;
  DWORD info_flags = 0;
};

constexpr UINT kIconMessage = WM_APP + 1;  // the tray's callback message

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TrayOptions o;
    o.id = "main";
    o.status_text = "Velkor — قطع";
    o.items = {{"show", "نمایش پنجره"}, {"disconnect", "قطع اتصال"}, {"quit", "خروج"}};
    o.on_item = [this](const std::string& id) { items_.push_back(id); };
    o.on_activate = [this] { ++activations_; };
    auto tray = create_tray_win(
        std::move(o),
        [this](DWORD m, NOTIFYICONDATAW* d) {
          seen_.push_back({m, d->szTip, d->uVersion, d->uFlags, d->hIcon, d->szInfoTitle, d->szInfo, d->dwInfoFlags});
          return Shell_NotifyIconW(m, d);
        });
    ASSERT_TRUE(tray) << tray.error();
    tray_ = std::move(*tray);
    hwnd_ = FindWindowW(kTrayWindowClass, nullptr);
    ASSERT_TRUE(hwnd_);
  }

  // What version 4 sends for one event: the raw mouse message comes too.
  void icon_event(UINT event) { PostMessageW(hwnd_, kIconMessage, MAKEWPARAM(200, 300), MAKELPARAM(event, 1)); }
  void settle() { pump_until([] { return false; }, 150); }

  std::unique_ptr<Tray> tray_;
  HWND hwnd_ = nullptr;
  std::vector<Seen> seen_;
  std::vector<std::string> items_;
  int activations_ = 0;
};

TEST_F(TrayTest, AddsTheIconWithItsTooltipAndVersion4) {
  ASSERT_GE(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(seen_[0].tip, L"Velkor — قطع");
  EXPECT_EQ(seen_[1].message, static_cast<DWORD>(NIM_SETVERSION));
  EXPECT_EQ(seen_[1].version, static_cast<UINT>(NOTIFYICON_VERSION_4));
  tray_->set_status_text("Velkor — متصل");
  EXPECT_EQ(seen_.back().message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(seen_.back().tip, L"Velkor — متصل");
}

TEST_F(TrayTest, PrimaryClickShowsOnceAndMouseMessagesAloneDoNothing) {
  for (UINT e : {static_cast<UINT>(WM_LBUTTONDOWN), static_cast<UINT>(WM_LBUTTONUP), static_cast<UINT>(NIN_SELECT),
                 static_cast<UINT>(WM_LBUTTONDBLCLK), static_cast<UINT>(WM_MOUSEMOVE), static_cast<UINT>(WM_RBUTTONUP)})
    icon_event(e);
  settle();
  EXPECT_EQ(activations_, 1);
  icon_event(NIN_KEYSELECT);
  settle();
  EXPECT_EQ(activations_, 2);
  EXPECT_TRUE(items_.empty());
}

// 16×16 PNGs standing for two of the program's state icons.
constexpr char kGreenPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10"
    "\x08\x06\x00\x00\x00\x1f\xf3\xff\x61\x00\x00\x00\x19\x49\x44\x41\x54\x78\xda\x63\xd0\xd8\x12\xf5"
    "\x9f\x12\xcc\x30\x6a\xc0\xa8\x01\xa3\x06\x0c\x17\x03\x00\xd9\xb6\x35\x1f\x97\x21\x7d\x23\x00\x00"
    "\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
constexpr char kAmberPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10"
    "\x08\x06\x00\x00\x00\x1f\xf3\xff\x61\x00\x00\x00\x1a\x49\x44\x41\x54\x78\xda\x63\x78\xb6\x40\xee"
    "\x3f\x25\x98\x61\xd4\x80\x51\x03\x46\x0d\x18\x2e\x06\x00\x00\x87\xe5\xa3\x1f\x44\x11\x0b\x57\x00"
    "\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// A player in a full-screen game sees the state in the icon and hears of a drop in a
// balloon: each state's icon replaces the one shown, a picture that is not one keeps it,
// and a notice goes as the icon's own balloon, cut to its room, quiet in quiet hours.
TEST_F(TrayTest, EachStateHasItsIconAndANoticeIsTheIconsBalloon) {
  const auto modifies = [this](UINT flag) {
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.message == NIM_MODIFY && (s.flags & flag) != 0) out.push_back(s);
    return out;
  };
  tray_->set_icon(std::string_view(kGreenPng, sizeof kGreenPng - 1), "velkor-tray-connected");
  tray_->set_icon(std::string_view(kAmberPng, sizeof kAmberPng - 1), "velkor-tray-connecting");
  tray_->set_icon("not a picture", "velkor-tray-down");
  auto icons = modifies(NIF_ICON);
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_NE(icons[0].icon, nullptr);
  EXPECT_NE(icons[1].icon, nullptr);
  EXPECT_NE(icons[0].icon, icons[1].icon);

  tray_->notify("اتصال قطع شد", "در حال اتصال مجدد…");
  const std::string long_body(400, 'x');
  tray_->notify("Velkor", long_body);
  auto notes = modifies(NIF_INFO);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].info_title, L"اتصال قطع شد");
  EXPECT_EQ(notes[0].info, L"در حال اتصال مجدد…");
  EXPECT_NE(notes[0].info_flags & NIIF_RESPECT_QUIET_TIME, 0u);
  EXPECT_EQ(notes[1].info, std::wstring(std::size(NOTIFYICONDATAW{}.szInfo) - 1, L'x'));
}

// Disabled in the suite's ordinary runs: Wine 8 faults inside ntdll in the menu's own loop
// after other windowed tests in the same Wine server. scripts/test-windows.sh runs it with a
// server of its own (docs/WINDOWS.md).
TEST_F(TrayTest, DISABLED_EachMenuItemActsOnce) {
  const std::vector<std::string> ids = {"show", "disconnect", "quit"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    items_.clear();
    // Once the menu is on screen its own loop reads these keys: down to the item, then
    // Enter. A menu that never shows is cancelled, so the test fails instead of hanging.
    std::thread keys([this, i] {
      for (int t = 0; t < 100; ++t) {
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (menu && IsWindowVisible(menu)) {
          Sleep(100);
          for (std::size_t k = 0; k <= i; ++k) PostMessageW(hwnd_, WM_KEYDOWN, VK_DOWN, 0);
          PostMessageW(hwnd_, WM_KEYDOWN, VK_RETURN, 0);
          return;
        }
        Sleep(50);
      }
      PostMessageW(hwnd_, WM_CANCELMODE, 0, 0);
    });
    icon_event(WM_RBUTTONDOWN);
    icon_event(WM_RBUTTONUP);
    icon_event(WM_CONTEXTMENU);
    pump_until([&] { return !items_.empty(); }, 8000);
    keys.join();
    settle();
    EXPECT_EQ(items_, std::vector<std::string>{ids[i]});
  }
  EXPECT_EQ(activations_, 0);
}

TEST_F(TrayTest, ComesBackWhenExplorerRestarts) {
  std::size_t adds = 0;
  for (const auto& s : seen_) adds += s.message == NIM_ADD;
  EXPECT_EQ(adds, 1u);
  // Explorer announces its new taskbar to every top-level window.
  PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  pump_until([&] { return seen_.back().message == NIM_SETVERSION && seen_.size() > 2; });
  adds = 0;
  for (const auto& s : seen_) adds += s.message == NIM_ADD;
  EXPECT_EQ(adds, 2u);
  EXPECT_EQ(seen_.back().version, static_cast<UINT>(NOTIFYICON_VERSION_4));
}

// Explorer is not up yet at logon: the icon's add fails, the tray still exists (the
// program goes on), and the icon comes on a later try or when Explorer announces itself.
TEST(TrayWhileExplorerStarts, TheIconIsAddedLaterAndRemovedAtTheEnd) {
  for (bool announced : {false, true}) {
    SCOPED_TRACE(announced ? "TaskbarCreated" : "timer");
    int refusals = announced ? 1000 : 2;  // announced: the timer alone would never succeed
    std::vector<DWORD> seen;
    TrayOptions o;
    o.status_text = "Velkor";
    TrayRetry retry;
    retry.every = std::chrono::milliseconds(announced ? 5000 : 30);
    auto tray = create_tray_win(
        std::move(o),
        [&](DWORD m, NOTIFYICONDATAW*) {
          seen.push_back(m);
          if (m == NIM_ADD && refusals > 0) {
            --refusals;
            return FALSE;
          }
          return TRUE;
        },
        retry);
    ASSERT_TRUE(tray) << tray.error();
    if (announced) {
      refusals = 0;
      PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    }
    ASSERT_TRUE(pump_until([&] { return !seen.empty() && seen.back() == NIM_SETVERSION; }));
    // Whatever way the program ends, its icon goes with it: the session's end (after
    // which the process is ended unwound or not) and the tray's own end.
    seen.clear();
    SendMessageW(FindWindowW(kTrayWindowClass, nullptr), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(seen, std::vector<DWORD>{NIM_DELETE});
    std::unique_ptr<Tray> gone = std::move(*tray);
    gone.reset();
    EXPECT_EQ(seen.back(), static_cast<DWORD>(NIM_DELETE));
  }
}

TEST(TrayTooltip, CutsToTheLimitBetweenWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t units;
  };
  std::string persian;
  for (int i = 0; i < 70; ++i) persian += "قطع ";  // 280 units
  const Case cases[] = {
      {"short", "Velkor — قطع", 12},
      {"exactly the limit", std::string(127, 'a'), 127},
      {"ascii over", std::string(200, 'a'), 127},
      {"persian over", persian, 127},
      {"emoji across the cut", std::string(126, 'a') + "\xF0\x9F\x8E\xAE", 126},
      {"emoji before the cut", std::string(125, 'a') + "\xF0\x9F\x8E\xAE" + "bb", 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring t = tray_tooltip(c.text);
    EXPECT_EQ(t.size(), c.units);
    EXPECT_FALSE(!t.empty() && IS_HIGH_SURROGATE(t.back()));
  }
}

}  // namespace
}  // namespace velkor::shell::win
