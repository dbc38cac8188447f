// One running copy per user, across real processes.
#include <gtest/gtest.h>

#include "process.h"
#include "shell/instance.h"
#include "shell/win/instance_win.h"
#include "support.h"

namespace velkor::shell::win {
namespace {

using testing_win::Process;
using testing_win::pump_until;
using testing_win::wide;

std::wstring child(const char* mode) { return L"\"" + wide(VELKOR_WIN_CHILD) + L"\" " + wide(mode); }

TEST(SingleInstance, ASecondStartShowsTheFirstAndEndsAndARestartTakesOver) {
  EXPECT_EQ(instance_mutex_name().rfind(L"Local\\Velkor-S-1-", 0), 0u) << "per user, in the session";
  auto claimed = claim_single_instance();
  ASSERT_TRUE(claimed) << claimed.error();
  auto& first = *claimed;
  ASSERT_EQ(first->role(), SingleInstance::Role::primary);
  int shows = 0, quits = 0;
  first->on_second_start([&] { ++shows; });
  first->on_quit_request([&] { ++quits; });

  for (int round = 1; round <= 2; ++round) {
    Process second(child("second-start"));
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(20000), 0);
    pump_until([&] { return shows == round; }, 3000);
    EXPECT_EQ(shows, round);
  }

  // What the installer sends: the registered message, or a plain close.
  HWND w = FindWindowW(kInstanceWindowClass, nullptr);
  ASSERT_TRUE(w);
  PostMessageW(w, RegisterWindowMessageW(kQuitMessage), 0, 0);
  pump_until([&] { return quits == 1; });
  PostMessageW(w, WM_CLOSE, 0, 0);
  pump_until([&] { return quits == 2; });
  EXPECT_EQ(quits, 2);
  EXPECT_EQ(shows, 2);

  // Released before a restart: the next copy is the running one.
  first->release();
  EXPECT_FALSE(FindWindowW(kInstanceWindowClass, nullptr));
  Process next(child("second-start"));
  EXPECT_EQ(next.wait(20000), 3);
}

}  // namespace
}  // namespace velkor::shell::win
