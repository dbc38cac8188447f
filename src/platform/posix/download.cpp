#include "platform/download.h"

#include "platform/posix/curl_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

namespace velkor::platform {
namespace {

std::string errno_text(int e) { return std::generic_category().message(e); }

using Clock = std::chrono::steady_clock;

// One transfer's state, shared with curl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const std::filesystem::path* destination = nullptr;
  const DownloadEvents* events = nullptr;
  const DownloadLimits* limits = nullptr;
  DownloadHead head;
  std::string last_reason;  // reason phrase of the latest status line seen
  bool head_sent = false;
  bool declined = false;
  bool too_large = false;
  bool stalled = false;
  bool cancelled = false;
  bool made_file = false;
  int fd = -1;
  int file_errno = 0;
  std::uint64_t written = 0;
  Clock::time_point last_byte = Clock::now();

  // The final response's head: report it and make the file. False stops the transfer.
  bool open_head() {
    head_sent = true;
    long code = 0;
    curl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl::easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    head.status = code;
    head.reason = last_reason;
    head.length = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (events->on_head && !events->on_head(head)) {
      declined = true;
      return false;
    }
    if (head.length > limits->max_bytes) {
      too_large = true;
      return false;
    }
    // A new file in place of the old one: whoever holds the old one open keeps its bytes.
    if (::unlink(destination->c_str()) != 0 && errno != ENOENT) {
      file_errno = errno;
      return false;
    }
    fd = ::open(destination->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      file_errno = errno;
      return false;
    }
    made_file = true;
    return true;
  }

  bool write_piece(const char* data, std::size_t size) {
    if (size > limits->max_bytes - written) {
      too_large = true;
      return false;
    }
    std::size_t left = size;
    while (left > 0) {
      ssize_t n = ::write(fd, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        file_errno = errno;
        return false;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    written += size;
    if (events->on_piece) events->on_piece(written);
    return true;
  }

  bool close_file() {
    if (fd < 0) return true;
    int r = ::close(fd);
    fd = -1;
    if (r != 0 && file_errno == 0) {
      file_errno = errno;
      return false;
    }
    return r == 0;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = Clock::now();
  std::string_view line(data, size * count);
  // A status line starts each response (redirects and interim answers included).
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    t->last_reason.clear();
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) t->last_reason = std::string(line.substr(sp2 + 1));
    }
  } else if (!t->head_sent && (line == "\r\n" || line == "\n")) {
    // The end of a head: a final one is judged now, before any body byte (a body
    // announced past the cap never makes a file).
    long code = 0;
    curl::easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    bool final_head = code >= 200 && !(code >= 300 && code < 400);
    if (final_head && !t->open_head()) return 0;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->events->cancelled && t->events->cancelled()) {
    t->cancelled = true;
    return 0;
  }
  t->last_byte = Clock::now();
  if (!t->head_sent && !t->open_head()) return 0;
  if (!t->write_piece(data, n)) return 0;
  return n;
}

// Called about once a second even while nothing arrives: ends a transfer that went quiet.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->events->cancelled && t->events->cancelled()) {
    t->cancelled = true;
    return 1;
  }
  if (Clock::now() - t->last_byte < t->limits->stall) return 0;
  t->stalled = true;
  return 1;
}

}  // namespace

DownloadResult download_to_file(const std::string& url, const std::filesystem::path& destination,
                                const std::string& user_agent, const DownloadEvents& events,
                                const DownloadLimits& limits) {
  DownloadResult out;
  if (auto lib = curl::open(); !lib) {
    out.fault = DownloadFault::client;
    out.error = lib.error();
    return out;
  }
  CURL* curl = curl::easy_init();
  if (!curl) {
    out.fault = DownloadFault::client;
    out.error = "the HTTP client could not be created";
    return out;
  }
  Transfer t;
  t.curl = curl;
  t.destination = &destination;
  t.events = &events;
  t.limits = &limits;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl::easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl::easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl::easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl::easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Only web addresses: an override naming file:// or another scheme must not read local files.
  const char* protocols = limits.https_only ? "https" : "http,https";
  curl::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl::easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl::easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl::easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl::easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl::easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl::easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl::easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.stall.count()));
  curl::easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl::easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl::easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  t.last_byte = Clock::now();
  CURLcode rc = curl::easy_perform(curl);
  auto curl_text = [&] { return errbuf[0] ? std::string(errbuf) : std::string(curl::easy_strerror(rc)); };

  if (rc == CURLE_OK) {
    // An empty body never reached the write callback: the head is in all the same.
    if (!t.head_sent) t.open_head();
  } else if (!t.head_sent && !t.declined && !t.too_large && !t.stalled && !t.cancelled && t.file_errno == 0) {
    // The head may have arrived before the transfer broke, with no body byte yet.
    long code = 0;
    curl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    bool final_head = code >= 200 && !(code >= 300 && code < 400);
    if (final_head && t.open_head()) {
      out.fault = DownloadFault::body;
      out.error = curl_text();
    }
  }
  if (!t.close_file() && out.fault == DownloadFault::none) out.fault = DownloadFault::file;

  out.head = t.head;
  out.written = t.written;
  if (t.cancelled) {
    out.fault = DownloadFault::cancelled;
    out.error = "cancelled";
  } else if (t.too_large) {
    out.fault = DownloadFault::too_large;
    out.error = "the body is larger than " + std::to_string(limits.max_bytes) + " bytes";
  } else if (t.stalled || (rc == CURLE_OPERATION_TIMEDOUT && !t.head_sent)) {
    out.fault = DownloadFault::stalled;
    out.error = "no data for " + std::to_string(limits.stall.count()) + " ms";
  } else if (t.declined) {
    out.fault = DownloadFault::stopped;
    out.error = t.head.status_error();
  } else if (t.file_errno != 0) {
    out.fault = DownloadFault::file;
    out.error = errno_text(t.file_errno);
  } else if (out.fault == DownloadFault::none && rc != CURLE_OK) {
    out.fault = t.head_sent ? DownloadFault::body : DownloadFault::network;
    out.error = curl_text();
  }
  curl::easy_cleanup(curl);
  if (!out.ok() && t.made_file) ::unlink(destination.c_str());
  return out;
}

}  // namespace velkor::platform
