#include "platform/download.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/windows/web.h"
#include "platform/windows/win.h"

// Certificates are checked by WinHTTP against the Windows certificate store; Wine's
// store is not the one users have, so that check is exercised on Windows only.
namespace velkor::platform {

namespace {
// WinHTTP's own time-out code; Wine's WinHTTP reports the socket's (WSAETIMEDOUT) instead.
bool timed_out(DWORD e) { return e == ERROR_WINHTTP_TIMEOUT || e == 10060; }
}  // namespace

DownloadResult download_to_file(const std::string& url, const std::filesystem::path& destination,
                                const std::string& user_agent, const DownloadEvents& events,
                                const DownloadLimits& limits) {
  DownloadResult out;
  auto network = [&](std::string text) {
    out.fault = DownloadFault::network;
    out.error = std::move(text);
    return out;
  };
  auto stalled = [&] {
    out.fault = DownloadFault::stalled;
    out.error = "no data for " + std::to_string(limits.stall.count()) + " ms";
    return out;
  };
  std::string bad_address;
  auto to = win::crack_url(url, bad_address);
  if (!to) return network(bad_address);
  if (limits.https_only && !to->https) return network("only https addresses are allowed");
  win::Internet session = win::open_session(user_agent);
  if (!session) {
    out.fault = DownloadFault::client;
    out.error = "the HTTP client could not be created";
    return out;
  }
  win::Internet connection;
  win::Internet req = win::open_request(session.get(), *to, L"GET", connection);
  if (!req) return network(win::last_error_text());
  // Redirects are followed between http and https both ways (under https_only never down
  // to http), at most ten.
  DWORD policy = limits.https_only ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                   : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  DWORD hops = 10, off = WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &hops, sizeof hops);
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  // Each wait for the next byte (connecting and the head included) ends at the stall
  // limit; there is no overall time-out, a large installer may take long on a slow line.
  win::arm_timeouts(req.get(), limits.stall);

  if (!::WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(req.get(), nullptr)) {
    DWORD e = ::GetLastError();
    return timed_out(e) ? stalled() : network(win::error_text(e));
  }

  auto cancelled = [&] {
    if (!events.cancelled || !events.cancelled()) return false;
    out.fault = DownloadFault::cancelled;
    out.error = "cancelled";
    return true;
  };
  if (cancelled()) return out;
  out.head.status = static_cast<long>(win::status_code(req.get()));
  out.head.reason = win::reason_phrase(req.get());
  wchar_t length[32] = {};
  DWORD size = sizeof length;
  if (::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length, &size,
                            WINHTTP_NO_HEADER_INDEX))
    out.head.length = std::wcstoull(length, nullptr, 10);
  if (events.on_head && !events.on_head(out.head)) {
    out.fault = DownloadFault::stopped;
    out.error = out.head.status_error();
    return out;
  }
  auto too_large = [&] {
    out.fault = DownloadFault::too_large;
    out.error = "the body is larger than " + std::to_string(limits.max_bytes) + " bytes";
  };
  if (out.head.length > limits.max_bytes) {
    too_large();
    return out;
  }

  // A new file in place of the old one, made exclusively: a file someone holds open
  // is never truncated or rewritten.
  if (!::DeleteFileW(destination.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    out.fault = DownloadFault::file;
    out.error = win::last_error_text();
    return out;
  }
  win::Handle file(::CreateFileW(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    out.fault = DownloadFault::file;
    out.error = win::last_error_text();
    return out;
  }
  std::vector<char> buf(256 * 1024);
  for (;;) {
    if (cancelled()) break;
    // Asking what has arrived first makes a read return with it, so every piece is
    // reported as it comes instead of once a whole buffer has filled.
    DWORD avail = 0, got = 0;
    bool read = ::WinHttpQueryDataAvailable(req.get(), &avail) &&
                (avail == 0 || ::WinHttpReadData(req.get(), buf.data(),
                                                 static_cast<DWORD>(std::min<std::size_t>(avail, buf.size())), &got));
    if (!read) {
      DWORD e = ::GetLastError();
      if (cancelled()) break;
      if (timed_out(e)) {
        stalled();
      } else {
        out.fault = DownloadFault::body;
        out.error = win::error_text(e);
      }
      break;
    }
    if (got == 0) break;
    if (got > limits.max_bytes - out.written) {
      too_large();
      break;
    }
    DWORD put = 0;
    if (!::WriteFile(file.get(), buf.data(), got, &put, nullptr) || put != got) {
      out.fault = DownloadFault::file;
      out.error = win::last_error_text();
      break;
    }
    out.written += got;
    if (events.on_piece) events.on_piece(out.written);
  }
  // A body shorter than announced is a broken transfer, as with any other client.
  if (out.ok() && out.head.length > 0 && out.written < out.head.length) {
    out.fault = DownloadFault::body;
    out.error = "the connection closed before the whole body arrived";
  }
  if (!file.close() && out.ok()) {
    out.fault = DownloadFault::file;
    out.error = win::last_error_text();
  }
  if (!out.ok()) ::DeleteFileW(destination.c_str());  // a failed download leaves no partial file
  return out;
}

}  // namespace velkor::platform
