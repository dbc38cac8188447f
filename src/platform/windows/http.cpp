#include "platform/http.h"

#include "platform/windows/web.h"
#include "platform/windows/win.h"

namespace velkor::platform {

namespace {
// Replies here are a few kilobytes of JSON; anything far larger is not one.
constexpr std::size_t kMaxBody = 4u << 20;
using clock = std::chrono::steady_clock;

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The final reply's header lines in arrival order (the status line dropped).
std::vector<std::pair<std::string, std::string>> reply_headers(HINTERNET request) {
  std::vector<std::pair<std::string, std::string>> out;
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return out;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return out;
  raw.resize(size / sizeof(wchar_t));
  std::string text = win::utf8(raw);
  std::size_t pos = text.find("\r\n");  // past the status line
  while (pos != std::string::npos && pos + 2 < text.size()) {
    std::size_t start = pos + 2;
    pos = text.find("\r\n", start);
    std::string_view line(text.data() + start, (pos == std::string::npos ? text.size() : pos) - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  }
  return out;
}
}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  win::Internet session;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::optional<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->session = win::open_session(options.user_agent);
  if (!impl->session) return std::nullopt;
  impl->options = std::move(options);
  return HttpClient(std::move(impl));
}

HttpOutcome HttpClient::send(const HttpRequest& request) {
  HttpOutcome out;
  if (!headers_valid(request.headers)) {
    out.failure = HttpFailure::bad_header;
    return out;
  }
  const auto deadline = clock::now() + impl_->options.deadline;
  auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()); };

  std::string error;
  auto to = win::crack_url(request.url, error);
  if (!to) return out;
  win::Internet connection;
  std::wstring method = win::wide(request.method);
  win::Internet req = win::open_request(impl_->session.get(), *to, method.c_str(), connection);
  if (!req) return out;
  // No cookies kept or sent; a 3xx is answered like any other status.
  DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);

  std::wstring headers;
  for (const auto& h : request.headers) headers += win::wide(h.name) + L": " + win::wide(h.value) + L"\r\n";
  if (!headers.empty() &&
      !::WinHttpAddRequestHeaders(req.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return out;

  const std::string empty;
  const std::string& body = request.body ? *request.body : empty;
  win::arm_timeouts(req.get(), left());
  if (!::WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
    return out;
  if (left().count() <= 0) return out;
  win::arm_timeouts(req.get(), left());
  if (!::WinHttpReceiveResponse(req.get(), nullptr)) return out;  // no reply: connection, name, TLS, deadline

  HttpResponse r;
  r.status = static_cast<int>(win::status_code(req.get()));
  r.headers = reply_headers(req.get());
  if (request.skip_success_body && r.status >= 200 && r.status <= 299) {
    out.response = std::move(r);
    return out;
  }
  // One read at a time, each with the time left, so a server trickling bytes cannot
  // stretch the exchange past its deadline.
  std::string bodyin;
  bool complete = false;
  for (;;) {
    if (left().count() <= 0) break;
    win::arm_timeouts(req.get(), left());
    DWORD avail = 0;
    if (!::WinHttpQueryDataAvailable(req.get(), &avail)) break;
    if (avail == 0) {
      complete = true;
      break;
    }
    if (bodyin.size() + avail > kMaxBody) break;
    std::size_t at = bodyin.size();
    bodyin.resize(at + avail);
    DWORD got = 0;
    if (!::WinHttpReadData(req.get(), bodyin.data() + at, avail, &got)) break;
    bodyin.resize(at + got);
  }
  r.body_complete = complete;
  if (complete) r.body = std::move(bodyin);
  out.response = std::move(r);
  return out;
}

}  // namespace velkor::platform
