#include "api/records.h"

namespace velkor::api {

namespace {
// A member that is present and not null.
const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

bool read(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}
bool read(const json& v, std::int64_t& out) {
  auto n = as_int64(v);
  if (!n) return false;
  out = *n;
  return true;
}
bool read(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

template <class T>
bool read_nested(const json& v, T& out, std::optional<T> (*decode)(const json&)) {
  auto d = decode(v);
  if (!d) return false;
  out = std::move(*d);
  return true;
}

std::optional<Subscription> subscription_from_json(const json& j);
std::optional<Usage> usage_from_json(const json& j);
std::optional<ReferralPromotion> promotion_from_json(const json& j);

bool read(const json& v, User& out) { return read_nested(v, out, user_from_json); }
bool read(const json& v, Subscription& out) { return read_nested(v, out, subscription_from_json); }
bool read(const json& v, Usage& out) { return read_nested(v, out, usage_from_json); }
bool read(const json& v, ReferralPromotion& out) {
  return read_nested(v, out, promotion_from_json);
}

template <class T>
bool required(const json& o, const char* key, T& out) {
  const json* v = member(o, key);
  return v && read(*v, out);
}
template <class T>
bool optional(const json& o, const char* key, std::optional<T>& out) {
  const json* v = member(o, key);
  if (!v) return out.reset(), true;
  T value{};
  if (!read(*v, value)) return false;
  out = std::move(value);
  return true;
}

std::optional<Subscription> subscription_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Subscription s;
  if (required(j, "plan", s.plan) && required(j, "totalBytes", s.totalBytes) &&
      required(j, "expiresAt", s.expiresAt) && required(j, "active", s.active) &&
      required(j, "provisioned", s.provisioned) && optional(j, "provisionError", s.provisionError))
    return s;
  return std::nullopt;
}

std::optional<Usage> usage_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Usage u;
  if (required(j, "up", u.up) && required(j, "down", u.down) && required(j, "total", u.total) &&
      required(j, "used", u.used) && required(j, "online", u.online))
    return u;
  return std::nullopt;
}

std::optional<ReferralPromotion> promotion_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  ReferralPromotion p;
  if (required(j, "plan", p.plan) && required(j, "days", p.days)) return p;
  return std::nullopt;
}

template <class T>
json opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t> ||
                std::is_same_v<T, bool>)
    return json(*v);
  else
    return to_json(*v);
}
}  // namespace

std::optional<User> user_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  User u;
  if (required(j, "id", u.id) && optional(j, "phone", u.phone) &&
      optional(j, "username", u.username) && required(j, "name", u.name) &&
      required(j, "role", u.role) && optional(j, "referralCode", u.referralCode) &&
      optional(j, "referralCount", u.referralCount))
    return u;
  return std::nullopt;
}

std::optional<LoginResponse> login_response_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  LoginResponse r;
  if (required(j, "token", r.token) && required(j, "user", r.user)) return r;
  return std::nullopt;
}

std::optional<VerifyCodeResponse> verify_code_response_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  VerifyCodeResponse r;
  if (optional(j, "registrationRequired", r.registrationRequired) &&
      optional(j, "verificationToken", r.verificationToken) && optional(j, "token", r.token) &&
      optional(j, "user", r.user))
    return r;
  return std::nullopt;
}

std::optional<Account> account_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Account a;
  if (required(j, "user", a.user) && optional(j, "subscription", a.subscription) &&
      optional(j, "usage", a.usage) && optional(j, "referralPromotion", a.referralPromotion))
    return a;
  return std::nullopt;
}

std::optional<ApiErrBody> api_err_body_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  ApiErrBody b;
  if (optional(j, "error", b.error)) return b;
  return std::nullopt;
}

template <class T>
std::optional<T> decode_body(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return std::nullopt;
  if constexpr (std::is_same_v<T, User>)
    return user_from_json(*parsed);
  else if constexpr (std::is_same_v<T, LoginResponse>)
    return login_response_from_json(*parsed);
  else if constexpr (std::is_same_v<T, VerifyCodeResponse>)
    return verify_code_response_from_json(*parsed);
  else if constexpr (std::is_same_v<T, Account>)
    return account_from_json(*parsed);
  else
    return api_err_body_from_json(*parsed);
}
template std::optional<User> decode_body<User>(std::string_view);
template std::optional<LoginResponse> decode_body<LoginResponse>(std::string_view);
template std::optional<VerifyCodeResponse> decode_body<VerifyCodeResponse>(std::string_view);
template std::optional<Account> decode_body<Account>(std::string_view);
template std::optional<ApiErrBody> decode_body<ApiErrBody>(std::string_view);

json to_json(const User& u) {
  json o = json::object();
  o["id"] = u.id;
  o["phone"] = opt(u.phone);
  o["username"] = opt(u.username);
  o["name"] = u.name;
  o["role"] = u.role;
  o["referralCode"] = opt(u.referralCode);
  o["referralCount"] = opt(u.referralCount);
  return o;
}

json to_json(const LoginResponse& r) {
  json o = json::object();
  o["token"] = r.token;
  o["user"] = to_json(r.user);
  return o;
}

json to_json(const VerifyCodeResponse& r) {
  json o = json::object();
  o["registrationRequired"] = opt(r.registrationRequired);
  o["verificationToken"] = opt(r.verificationToken);
  o["token"] = opt(r.token);
  o["user"] = opt(r.user);
  return o;
}

json to_json(const Subscription& s) {
  json o = json::object();
  o["plan"] = s.plan;
  o["totalBytes"] = s.totalBytes;
  o["expiresAt"] = s.expiresAt;
  o["active"] = s.active;
  o["provisioned"] = s.provisioned;
  o["provisionError"] = opt(s.provisionError);
  return o;
}

json to_json(const Usage& u) {
  json o = json::object();
  o["up"] = u.up;
  o["down"] = u.down;
  o["total"] = u.total;
  o["used"] = u.used;
  o["online"] = u.online;
  return o;
}

json to_json(const ReferralPromotion& p) {
  json o = json::object();
  o["plan"] = p.plan;
  o["days"] = p.days;
  return o;
}

json to_json(const Account& a) {
  json o = json::object();
  o["user"] = to_json(a.user);
  o["subscription"] = opt(a.subscription);
  o["usage"] = opt(a.usage);
  o["referralPromotion"] = opt(a.referralPromotion);
  return o;
}

}  // namespace velkor::api
