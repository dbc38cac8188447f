// Without the WebView2 runtime (as under Wine): the real loader says so, and the program's
// start shows the Persian message and ends with exit code 2.
#include <gtest/gtest.h>

#include "process.h"
#include "shell/win/no_runtime.h"
#include "shell/win/webview2_loader.h"
#include "support.h"

namespace velkor::shell::win {
namespace {

using testing_win::Process;
using testing_win::wide;

bool runtime_installed() {
  auto loader = load_webview2(wide(VELKOR_WEBVIEW2_DLL));
  std::wstring v;
  return loader && SUCCEEDED((*loader)->runtime_version(v));
}

TEST(NoRuntime, TheRealLoaderReportsTheMissingRuntime) {
  auto loader = load_webview2(wide(VELKOR_WEBVIEW2_DLL));
  ASSERT_TRUE(loader) << loader.error();
  std::wstring version;
  HRESULT hr = (*loader)->runtime_version(version);
  if (SUCCEEDED(hr)) GTEST_SKIP() << "a WebView2 runtime is installed here";
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(load_webview2(L"C:\\nowhere\\WebView2Loader.dll"));
}

// Runs the child with `args`, answering the first message box it shows; its text goes to `text`.
long run_and_answer(const std::wstring& args, std::wstring& text, HWND& box) {
  Process p(L"\"" + wide(VELKOR_WIN_CHILD) + L"\" " + args);
  if (!p.started()) return -2;
  return p.wait(30000, [&] {
    if (box) return;
    HWND w = FindWindowW(L"#32770", L"Velkor");
    DWORD pid = 0;
    if (!w || (GetWindowThreadProcessId(w, &pid), pid != p.pid())) return;
    box = w;
    // The message is the dialog's static text (Wine draws it left to right: it ignores
    // MB_RTLREADING and MB_RIGHT, which Windows honours).
    EnumChildWindows(
        w,
        [](HWND c, LPARAM out) {
          wchar_t cls[16], buf[1024];
          GetClassNameW(c, cls, 16);
          if (_wcsicmp(cls, L"Static") == 0 && GetWindowTextW(c, buf, 1024) > 0) *reinterpret_cast<std::wstring*>(out) += buf;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    PostMessageW(w, WM_COMMAND, IDOK, 0);
  });
}

TEST(NoRuntime, StartShowsThePersianMessageAndEndsWithCode2) {
  if (runtime_installed()) GTEST_SKIP() << "a WebView2 runtime is installed here";
  std::wstring text;
  HWND box = nullptr;
  long code = run_and_answer(L"no-runtime", text, box);
  ASSERT_TRUE(box) << "no message box appeared";
  EXPECT_EQ(code, kNoRuntimeExitCode);
  EXPECT_EQ(text, no_runtime_text());
  EXPECT_NE(text.find(L"WebView2"), std::wstring::npos);
}

// A windowed program has no stderr: a failed start is a message on screen (the log line is
// the start-up code's), except for a start in the tray, which nobody asked to see.
TEST(StartupFailure, IsShownInPersianUnlessStartedInTheTray) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "started by the user");
    std::wstring text;
    HWND box = nullptr;
    long code = run_and_answer(background ? L"startup-failure background" : L"startup-failure", text, box);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(box != nullptr, !background);
    if (background) continue;
    EXPECT_EQ(text.rfind(wide("ولکور نتوانست شروع به کار کند."), 0), 0u) << "the Persian line comes first";
    EXPECT_NE(text.find(L"is in use by another process"), std::wstring::npos);
  }
}

}  // namespace
}  // namespace velkor::shell::win
