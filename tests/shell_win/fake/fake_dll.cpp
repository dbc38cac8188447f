// The fake runtime as WebView2Loader.dll, for running the real program without WebView2.
// Knobs (environment):
//   VELKOR_FAKE_WEBVIEW2_VERSION  hex HRESULT the version query fails with (no runtime)
//   VELKOR_FAKE_WEBVIEW2_LOG      file that gets one line per call the program made
//   VELKOR_FAKE_WEBVIEW2_PAGE     file of messages (one a line) the "page" posts once loaded;
//                                 lines added later are posted as they come (a test answers
//                                 the program's replies, as a page would)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_webview2.h"

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[2048];
  DWORD n = GetEnvironmentVariableW(name, buf, 2048);
  return n && n < 2048 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Copies every new call to the log file, one line each (newlines escaped), flushed.
void flush_log() {
  static std::size_t written = 0;
  auto& calls = velkor::fake::Runtime::get().calls;
  std::wstring path = env(L"VELKOR_FAKE_WEBVIEW2_LOG");
  if (path.empty() || written == calls.size()) return;
  std::ofstream out(std::filesystem::path(path), std::ios::app | std::ios::binary);
  for (; written < calls.size(); ++written) {
    std::string line = utf8(calls[written]);
    for (std::size_t i = 0; (i = line.find('\n', i)) != std::string::npos;) line.replace(i, 1, "\\n");
    out << line << "\n";
  }
}

std::wstring loaded_uri;  // empty until the page has loaded

// The page file's lines not posted yet, each once complete.
void post_new_lines() {
  static std::uintmax_t offset = 0;
  if (loaded_uri.empty()) return;
  std::ifstream in(std::filesystem::path(env(L"VELKOR_FAKE_WEBVIEW2_PAGE")), std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string line;
  while (std::getline(in, line) && !in.eof()) {
    offset += line.size() + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) velkor::fake::Runtime::get().post_message(loaded_uri, wide(line));
  }
}

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  auto& rt = velkor::fake::Runtime::get();
  if (auto v = env(L"VELKOR_FAKE_WEBVIEW2_VERSION"); !v.empty())
    rt.knobs.version = static_cast<HRESULT>(std::wcstoul(v.c_str(), nullptr, 16));
  rt.on_loaded = [](const std::wstring& uri) {
    loaded_uri = uri;
    post_new_lines();
    flush_log();
  };
  // The log follows the calls as the message loop runs them; the page file is read again.
  SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
    post_new_lines();
    flush_log();
  });
}

}  // namespace

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  setup();
  return velkor::fake::version_string(version);
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  setup();
  return velkor::fake::create_environment(user_data, options, done);
}
