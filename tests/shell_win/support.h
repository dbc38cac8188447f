#pragma once
// Shared by the Windows window tests: the fake runtime behind the loader interface, text
// conversions, and waiting on the message loop.
#include <windows.h>

#include <string>

#include "fake_webview2.h"
#include "shell/win/webview2_loader.h"

namespace velkor::testing_win {

class FakeLoader final : public shell::win::WebView2Loader {
 public:
  HRESULT runtime_version(std::wstring& version) override {
    LPWSTR v = nullptr;
    HRESULT hr = fake::version_string(&v);
    if (v) {
      version = v;
      CoTaskMemFree(v);
    }
    return hr;
  }
  HRESULT create_environment(const shell::win::EnvironmentSettings& settings,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) override {
    ICoreWebView2EnvironmentOptions* options = shell::win::environment_options(settings);
    HRESULT hr = fake::create_environment(settings.user_data.c_str(), options, done);
    options->Release();
    return hr;
  }
};

inline fake::Runtime& runtime() { return fake::Runtime::get(); }

// The calls recorded so far that start with `prefix`.
inline std::vector<std::wstring> calls_starting(const std::wstring& prefix) {
  std::vector<std::wstring> out;
  for (const auto& c : runtime().calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

// Runs the message loop until pred() holds or `ms` passed.
template <class Pred>
bool pump_until(Pred pred, DWORD ms = 5000) {
  return runtime().pump_until(pred, ms);
}

}  // namespace velkor::testing_win
