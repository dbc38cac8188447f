// A second start while the running copy cannot answer (it holds the name but has no
// window yet, or hangs): the second copy still ends by itself, as a second copy.
#include <gtest/gtest.h>

#include "process.h"
#include "shell/win/instance_win.h"
#include "support.h"

namespace velkor::shell::win {
namespace {

using testing_win::Process;
using testing_win::wide;

TEST(SingleInstance, ASecondStartEndsWhenTheRunningCopyDoesNotAnswer) {
  ASSERT_FALSE(FindWindowW(kInstanceWindowClass, nullptr)) << "another copy is running";
  HANDLE held = CreateMutexW(nullptr, FALSE, instance_mutex_name().c_str());
  ASSERT_TRUE(held);
  Process second(L"\"" + wide(VELKOR_WIN_CHILD) + L"\" second-start");
  ASSERT_TRUE(second.started());
  // Its wait for the running copy's window is bounded (5 s); it never takes over.
  EXPECT_EQ(second.wait(30000), 0);
  CloseHandle(held);
}

}  // namespace
}  // namespace velkor::shell::win
