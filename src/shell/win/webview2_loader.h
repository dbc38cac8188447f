#pragma once
// The two entry points of WebView2Loader.dll, behind an interface so tests can hand the
// host a fake runtime. The real one loads the DLL by its full path beside the program
// (nothing links it: its static library does not link with MinGW).
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "WebView2.h"
#include "common/result.h"

namespace velkor::shell::win {

// What the environment is made with.
struct EnvironmentSettings {
  std::wstring user_data;  // the view's profile folder
  std::wstring language;   // the runtime's own texts (validation bubbles, built-in menus): "fa"
};

class WebView2Loader {
 public:
  virtual ~WebView2Loader() = default;
  // The installed runtime's version; the failure's HRESULT when there is none
  // (0x80070002 on a machine without the runtime).
  virtual HRESULT runtime_version(std::wstring& version) = 0;
  // Starts creating the environment; `done` runs later, through the message loop.
  virtual HRESULT create_environment(const EnvironmentSettings& settings,
                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) = 0;
};

// The options object CreateCoreWebView2EnvironmentWithOptions takes, carrying the language;
// the caller owns the one reference.
ICoreWebView2EnvironmentOptions* environment_options(const EnvironmentSettings& settings);

// WebView2Loader.dll from `dll` (a full path: the search path is never asked).
Result<std::unique_ptr<WebView2Loader>> load_webview2(const std::filesystem::path& dll);

// "0x80070002 (the system's text)" for logs and messages.
std::string hresult_text(HRESULT hr);

}  // namespace velkor::shell::win
