#pragma once
// Small request/response exchanges (a few kilobytes of JSON) with one overall
// deadline that covers connecting, sending and reading the whole reply.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  // Credentials: never printed by any diagnostic of the HTTP layer.
  bool sensitive = false;
};

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // sent as given; set Content-Type yourself
  // When set, a 2xx reply ends the exchange as soon as its status is known and
  // its body is dropped unread. Error replies are always read whole.
  bool skip_success_body = false;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final reply, in arrival order
  std::string body;
  // False when the reply's status arrived but its body could not be read to the
  // end (deadline, dropped connection) or was skipped on purpose.
  bool body_complete = false;
};

enum class HttpFailure {
  bad_header,  // a header value with control characters: nothing was sent
  transport,   // no reply: address, name, connection, TLS or the deadline
};

struct HttpOutcome {
  std::optional<HttpResponse> response;  // set when a status line arrived
  HttpFailure failure = HttpFailure::transport;
  bool ok() const { return response.has_value(); }
};

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds deadline{20'000};
};

// One client per command: no cookies are kept or sent, redirects are not
// followed (a 3xx is answered like any other status), no state outlives it.
class HttpClient {
 public:
  // Nothing when the platform's HTTP machinery cannot be set up.
  static std::optional<HttpClient> create(HttpClientOptions options);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Blocks until the reply is read or the deadline passes.
  HttpOutcome send(const HttpRequest& request);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when the value can go on the wire as a header value: no control
// characters other than horizontal tab (a line break would split the header).
inline bool header_value_valid(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

inline bool headers_valid(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers)
    if (!header_value_valid(h.value) || !header_value_valid(h.name)) return false;
  return true;
}

}  // namespace velkor::platform
