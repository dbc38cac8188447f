#include "platform/http.h"

#include "platform/posix/curl_api.h"

namespace velkor::platform {

namespace {
// Replies here are a few kilobytes of JSON; anything far larger is not one.
constexpr std::size_t kMaxBody = 4u << 20;

struct Exchange {
  bool skip_success_body = false;
  int status = 0;
  bool headers_done = false;
  bool body_skipped = false;
  bool body_too_large = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim (1xx) block before it is forgotten.
    ex.headers.clear();
    ex.headers_done = false;
    ex.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      ex.status = code;
    }
    return len;
  }
  if (trim_ows(line).empty()) {
    if (ex.status >= 200) {
      ex.headers_done = true;
      // The caller does not want this body: stop before it is read.
      if (ex.skip_success_body && ex.status <= 299) {
        ex.body_skipped = true;
        return 0;
      }
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    ex.headers.emplace_back(std::string(line.substr(0, colon)),
                            std::string(trim_ows(line.substr(colon + 1))));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  size_t len = size * n;
  if (ex.body.size() + len > kMaxBody) {
    ex.body_too_large = true;
    return 0;
  }
  ex.body.append(data, len);
  return len;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl::slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl::slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};
}  // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) curl::easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::optional<HttpClient> HttpClient::create(HttpClientOptions options) {
  if (!curl::open()) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->curl = curl::easy_init();
  if (!impl->curl) return std::nullopt;
  CURL* c = impl->curl;
  bool ok = curl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl::easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK &&
            curl::easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline.count())) ==
                CURLE_OK &&
            curl::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            // The development service lives on loopback: never send it through a proxy.
            curl::easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1") == CURLE_OK &&
            curl::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  // No cookie engine is switched on, so nothing is stored or sent back.
  if (!ok) return std::nullopt;
  return HttpClient(std::move(impl));
}

HttpOutcome HttpClient::send(const HttpRequest& request) {
  HttpOutcome out;
  if (!headers_valid(request.headers)) {
    out.failure = HttpFailure::bad_header;
    return out;
  }
  CURL* c = impl_->curl;
  SList headers;
  for (const auto& h : request.headers)
    // "Name;" is curl's spelling of a header with an empty value.
    if (!headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return out;
  // No "100-continue" round trip before a body.
  if (!headers.add("Expect:")) return out;

  Exchange ex;
  ex.skip_success_body = request.skip_success_body;
  curl::easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl::easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl::easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl::easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  if (request.method == "GET" && !request.body) {
    curl::easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl::easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  } else {
    const std::string& body = request.body ? *request.body : std::string();
    curl::easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl::easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl::easy_setopt(c, CURLOPT_CUSTOMREQUEST,
                     request.method == "POST" ? nullptr : request.method.c_str());
  }

  CURLcode rc = curl::easy_perform(c);
  curl::easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  if (!ex.headers_done) return out;  // no reply: connection, name, TLS, deadline

  HttpResponse r;
  r.status = ex.status;
  r.headers = std::move(ex.headers);
  r.body_complete = rc == CURLE_OK && !ex.body_skipped && !ex.body_too_large;
  if (r.body_complete) r.body = std::move(ex.body);
  out.response = std::move(r);
  return out;
}

}  // namespace velkor::platform
