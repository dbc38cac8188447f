// The page's links open in the user's browser: a web address in any letter case goes to
// the program the system has for it, exactly as given. The browser is a stand-in here:
// the http and https handlers point at the tests' child program while the test runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "process.h"
#include "shell/win/window_win.h"
#include "support.h"

namespace velkor::shell::win {
namespace {

using testing_win::pump_until;
using testing_win::runtime;
using testing_win::wide;

// Points a scheme's open command at a command line and puts the old one back after.
class SchemeHandler {
 public:
  SchemeHandler(const wchar_t* scheme, const std::wstring& command) : key_(std::wstring(scheme) + L"\\shell\\open\\command") {
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS)
      old_ = buf;
    HKEY k = nullptr;
    ok_ = RegCreateKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) ==
              ERROR_SUCCESS &&
          RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    if (k) RegCloseKey(k);
  }
  ~SchemeHandler() {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    if (old_) RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(old_->c_str()),
                             static_cast<DWORD>((old_->size() + 1) * sizeof(wchar_t)));
    else RegDeleteValueW(k, nullptr);
    RegCloseKey(k);
  }
  bool ok() const { return ok_; }

 private:
  std::wstring key_;
  std::optional<std::wstring> old_;
  bool ok_ = false;
};

std::string read_all(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Opener, WebAddressesOpenInTheSystemsBrowser) {
  runtime().reset();
  testing_win::FakeLoader loader;
  WindowOptions o;
  o.title = "Velkor";
  o.width = 980;
  o.height = 660;
  auto w = create_window_win(o, [](std::string_view) { return std::optional<PageFile>(); }, loader);
  ASSERT_TRUE(w) << w.error();
  (*w)->show();  // the first show makes the view
  ASSERT_TRUE(pump_until([] { return runtime().view_ready; }));

  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  const std::wstring record = std::wstring(tmp) + L"velkor-opened-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  const std::wstring command = L"\"" + wide(VELKOR_WIN_CHILD) + L"\" record-open \"" + record + L"\" \"%1\"";
  SchemeHandler http(L"http", command), https(L"https", command);
  ASSERT_TRUE(http.ok() && https.ok()) << "cannot set the scheme handlers";

  for (const char* uri : {"https://127.0.0.1:9/invite?code=7&lang=fa", "http://127.0.0.1:9/download",
                          "HTTPS://127.0.0.1:9/Upper"}) {
    SCOPED_TRACE(uri);
    DeleteFileW(record.c_str());
    auto r = (*w)->open_uri(uri);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(pump_until([&] { return GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES; }, 20000))
        << "the browser was not started";
    std::string opened;
    pump_until([&] { return !(opened = read_all(record)).empty(); }, 5000);
    EXPECT_EQ(_stricmp(opened.c_str(), uri), 0) << opened;
  }
  DeleteFileW(record.c_str());
  w->reset();
  runtime().reset();
}

}  // namespace
}  // namespace velkor::shell::win
