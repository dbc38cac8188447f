#include "shell/win/webview2_loader.h"

#include <cstdio>

#include "platform/windows/win.h"

namespace velkor::shell::win {
namespace {

using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

class DllLoader final : public WebView2Loader {
 public:
  DllLoader(HMODULE dll, VersionFn version, CreateFn create) : dll_(dll), version_(version), create_(create) {}
  // The runtime keeps calling into the DLL until the process ends: it stays loaded.
  ~DllLoader() override = default;

  HRESULT runtime_version(std::wstring& version) override {
    LPWSTR v = nullptr;
    HRESULT hr = version_(nullptr, &v);
    if (SUCCEEDED(hr) && !v) hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // no runtime, no error
    if (v) {
      version = v;
      CoTaskMemFree(v);
    }
    return hr;
  }
  HRESULT create_environment(const std::wstring& user_data_folder,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) override {
    return create_(nullptr, user_data_folder.c_str(), nullptr, done);
  }

 private:
  HMODULE dll_;
  VersionFn version_;
  CreateFn create_;
};

}  // namespace

std::string hresult_text(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = platform::win::error_text(static_cast<DWORD>(hr));
  return text.empty() ? std::string(code) : std::string(code) + " (" + text + ")";
}

Result<std::unique_ptr<WebView2Loader>> load_webview2(const std::filesystem::path& dll) {
  HMODULE m = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m) return fail(platform::win::utf8(dll.wstring()) + ": " + platform::win::last_error_text());
  auto version = reinterpret_cast<VersionFn>(
      reinterpret_cast<void*>(GetProcAddress(m, "GetAvailableCoreWebView2BrowserVersionString")));
  auto create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(m, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!version || !create) {
    FreeLibrary(m);
    return fail(platform::win::utf8(dll.wstring()) + ": not a WebView2 loader");
  }
  return std::unique_ptr<WebView2Loader>(std::make_unique<DllLoader>(m, version, create));
}

}  // namespace velkor::shell::win
