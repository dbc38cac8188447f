#pragma once
// WinHTTP pieces shared by the small-exchange client and the download.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace velkor::platform::win {

class Internet {
 public:
  Internet() = default;
  explicit Internet(HINTERNET h) : h_(h) {}
  Internet(Internet&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Internet& operator=(Internet&& o) noexcept {
    if (this != &o) {
      if (h_) ::WinHttpCloseHandle(h_);
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Internet() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

struct WebAddress {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, "/" at least
};

// An http or https address, or the reason it cannot be used.
std::optional<WebAddress> crack_url(const std::string& url, std::string& error);

// A session with the user agent and the system's proxy settings.
Internet open_session(const std::string& user_agent);
// A request on its own connection; loopback addresses never go through a proxy.
Internet open_request(HINTERNET session, const WebAddress& to, const wchar_t* method, Internet& connection);

// Arms every WinHTTP time-out of the request with the time left (at least 1 ms:
// WinHTTP reads 0 as "never"). The receive-response time-out is its own option, and
// without it a silent server holds the request forever.
void arm_timeouts(HINTERNET request, std::chrono::milliseconds left);

// The status code and the reason phrase of the response in hand.
DWORD status_code(HINTERNET request);
std::string reason_phrase(HINTERNET request);

}  // namespace velkor::platform::win
