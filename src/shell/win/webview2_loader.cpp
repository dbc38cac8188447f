#include "shell/win/webview2_loader.h"

#include <atomic>
#include <cstdio>
#include <cwchar>

#include "platform/windows/win.h"

namespace velkor::shell::win {
namespace {

using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

LPWSTR co_copy(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) std::wmemcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Only the language is ours to set; everything else keeps the runtime's defaults.
class Options final : public ICoreWebView2EnvironmentOptions {
 public:
  explicit Options(std::wstring language) : language_(std::move(language)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return text(v, arguments_); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return set(arguments_, v); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return text(v, language_); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return set(language_, v); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return text(v, version_); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return set(version_, v); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = sso_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override {
    sso_ = v;
    return S_OK;
  }

 private:
  static HRESULT text(LPWSTR* out, const std::wstring& s) {
    if (!out) return E_POINTER;
    *out = co_copy(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT set(std::wstring& field, LPCWSTR v) {
    field = v ? v : L"";
    return S_OK;
  }
  std::atomic<ULONG> refs_{1};
  std::wstring arguments_, language_, version_;
  BOOL sso_ = FALSE;
};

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
  HRESULT create_environment(const EnvironmentSettings& settings,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) override {
    ICoreWebView2EnvironmentOptions* options = environment_options(settings);
    HRESULT hr = create_(nullptr, settings.user_data.c_str(), options, done);
    options->Release();
    return hr;
  }

 private:
  HMODULE dll_;
  VersionFn version_;
  CreateFn create_;
};

}  // namespace

ICoreWebView2EnvironmentOptions* environment_options(const EnvironmentSettings& settings) { return new Options(settings.language); }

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
