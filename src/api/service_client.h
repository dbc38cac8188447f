#pragma once
// The one way the core talks to the web service: base address, user agent,
// deadline, request building and the outcome folded into an ApiError.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_error.h"
#include "platform/http.h"

namespace velkor::api {

inline constexpr const char* kUserAgent = "Velkor-Desktop/1.0";
inline constexpr std::chrono::milliseconds kDeadline{20'000};

// Endpoint paths, appended to the base address as they are.
inline constexpr const char* kLoginPath = "/api/auth/login";
inline constexpr const char* kRequestCodePath = "/api/auth/request-code";
inline constexpr const char* kVerifyCodePath = "/api/auth/verify-code";
inline constexpr const char* kCompleteRegistrationPath = "/api/auth/complete-registration";
inline constexpr const char* kMePath = "/api/me";

// Every trailing "/" removed, so paths starting with "/" append cleanly.
std::string strip_trailing_slashes(std::string_view base);

// A JSON object of texts, compact, keys in ascending byte order.
std::string json_body(const std::map<std::string, std::string>& members);

// Made when a command starts and dropped when it ends; nothing outlives it.
class ServiceClient {
 public:
  // Nothing only when the platform's HTTP machinery cannot be set up.
  static std::optional<ServiceClient> make(std::string_view base,
                                           std::chrono::milliseconds deadline = kDeadline);

  const std::string& base() const { return base_; }
  std::string address(std::string_view path) const { return base_ + std::string(path); }

  platform::HttpRequest get(std::string_view path) const;
  platform::HttpRequest post(std::string_view path,
                             const std::map<std::string, std::string>& members) const;
  static void bearer(platform::HttpRequest& request, std::string_view token);

  // Sends and checks the status: a 2xx reply or the mapped ApiError. Blocks.
  ApiResult<platform::HttpResponse> send(const platform::HttpRequest& request);

 private:
  ServiceClient(std::string base, platform::HttpClient client)
      : base_(std::move(base)), client_(std::move(client)) {}
  std::string base_;
  platform::HttpClient client_;
};

}  // namespace velkor::api
