#include "platform/windows/web.h"

#include "platform/windows/win.h"

namespace velkor::platform::win {

std::optional<WebAddress> crack_url(const std::string& url, std::string& error) {
  std::wstring w = wide(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (w.empty() || !::WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &c)) {
    error = "the address is not a valid web address";
    return std::nullopt;
  }
  // Only web addresses: an override naming file:// or another scheme must not reach anything else.
  if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) {
    error = "only http and https addresses are supported";
    return std::nullopt;
  }
  WebAddress a;
  a.https = c.nScheme == INTERNET_SCHEME_HTTPS;
  a.host.assign(c.lpszHostName, c.dwHostNameLength);
  a.port = c.nPort;
  a.path.assign(c.lpszUrlPath ? c.lpszUrlPath : L"", c.dwUrlPathLength);
  if (c.lpszExtraInfo) a.path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (a.path.empty()) a.path = L"/";
  if (a.host.empty()) {
    error = "the address names no host";
    return std::nullopt;
  }
  return a;
}

Internet open_session(const std::string& user_agent) {
  Internet s(::WinHttpOpen(wide(user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0));
  return s;
}

Internet open_request(HINTERNET session, const WebAddress& to, const wchar_t* method, Internet& connection) {
  connection = Internet(::WinHttpConnect(session, to.host.c_str(), to.port, 0));
  if (!connection) return {};
  Internet r(::WinHttpOpenRequest(connection.get(), method, to.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, to.https ? WINHTTP_FLAG_SECURE : 0));
  if (!r) return r;
  const std::wstring& h = to.host;
  if (h == L"localhost" || h == L"[::1]" || h == L"::1" || h.rfind(L"127.", 0) == 0) {
    WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    ::WinHttpSetOption(r.get(), WINHTTP_OPTION_PROXY, &direct, sizeof direct);
  }
  return r;
}

void arm_timeouts(HINTERNET request, std::chrono::milliseconds left) {
  auto ms = left.count();
  int t = ms < 1 ? 1 : ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
  ::WinHttpSetTimeouts(request, t, t, t, t);
  DWORD d = static_cast<DWORD>(t);
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &d, sizeof d);
}

DWORD status_code(HINTERNET request) {
  DWORD code = 0, size = sizeof code;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &code, &size, WINHTTP_NO_HEADER_INDEX);
  return code;
}

std::string reason_phrase(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return utf8(text);
}

}  // namespace velkor::platform::win
