#pragma once
// The web service's records. Decoding ignores unknown members; a required member
// that is missing or null fails the whole record; an optional one becomes absent.
// Written back with every member in this order, null for an absent optional.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace velkor::api {

struct User {
  std::int64_t id = 0;
  std::optional<std::string> phone;
  std::optional<std::string> username;
  std::string name;
  std::string role;
  std::optional<std::string> referralCode;
  std::optional<std::int64_t> referralCount;
};

struct LoginResponse {
  std::string token;
  User user;
};

struct VerifyCodeResponse {
  std::optional<bool> registrationRequired;
  std::optional<std::string> verificationToken;
  std::optional<std::string> token;
  std::optional<User> user;
};

struct Subscription {
  std::string plan;
  std::int64_t totalBytes = 0;
  std::int64_t expiresAt = 0;
  bool active = false;
  bool provisioned = false;
  std::optional<std::string> provisionError;
};

struct Usage {
  std::int64_t up = 0;
  std::int64_t down = 0;
  std::int64_t total = 0;
  std::int64_t used = 0;
  bool online = false;
};

struct ReferralPromotion {
  std::string plan;
  std::int64_t days = 0;
};

struct Account {
  User user;
  std::optional<Subscription> subscription;
  std::optional<Usage> usage;
  std::optional<ReferralPromotion> referralPromotion;
};

struct ApiErrBody {
  std::optional<std::string> error;
};

// From a parsed value; nothing when it is not the record.
std::optional<User> user_from_json(const json& j);
std::optional<LoginResponse> login_response_from_json(const json& j);
std::optional<VerifyCodeResponse> verify_code_response_from_json(const json& j);
std::optional<Account> account_from_json(const json& j);
std::optional<ApiErrBody> api_err_body_from_json(const json& j);

// From a reply body: one JSON value, white space around it allowed.
template <class T>
std::optional<T> decode_body(std::string_view body);

json to_json(const User& u);
json to_json(const LoginResponse& r);
json to_json(const VerifyCodeResponse& r);
json to_json(const Subscription& s);
json to_json(const Usage& u);
json to_json(const ReferralPromotion& p);
json to_json(const Account& a);

}  // namespace velkor::api
