#pragma once
// How a failed exchange with the web service reaches the user: three kinds.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velkor::api {

inline constexpr const char* kNetworkText = "ارتباط با سرور برقرار نشد";
inline constexpr const char* kUnauthorizedText = "ابتدا وارد حساب شوید";

struct ApiError {
  enum class Kind { network, unauthorized, message };
  Kind kind = Kind::network;
  std::string text;  // only for message

  static ApiError network() { return {Kind::network, {}}; }
  static ApiError unauthorized() { return {Kind::unauthorized, {}}; }
  static ApiError message(std::string t) { return {Kind::message, std::move(t)}; }

  // The one sentence the front-end shows.
  std::string user_text() const;
  bool operator==(const ApiError&) const = default;
};

// The value of a successful exchange or its ApiError.
template <class T>
class [[nodiscard]] ApiResult {
 public:
  ApiResult(T value)
      : v_(std::in_place_index<0>, std::move(value)) {}                // NOLINT: implicit by design
  ApiResult(ApiError e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const ApiError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ApiError> v_;
};

// The result for a reply whose status is outside 200..299. body is nothing when
// it could not be read whole. The service's own non-blank "error" text wins over
// every status rule; then 401 means signed out; the rest is a server error.
ApiError map_error_reply(int status, const std::optional<std::string>& body);

}  // namespace velkor::api
