#include "api/account.h"

namespace velkor::api {

namespace {
// A 2xx reply that cannot be read whole or is not the record counts as no reply.
template <class T>
ApiResult<T> exchange(ServiceClient& client, const platform::HttpRequest& request) {
  auto reply = client.send(request);
  if (!reply) return reply.error();
  if (!reply->body_complete) return ApiError::network();
  auto record = decode_body<T>(reply->body);
  if (!record) return ApiError::network();
  return std::move(*record);
}
}  // namespace

ApiResult<LoginResponse> login(ServiceClient& client, const std::string& phone,
                               const std::string& password) {
  return exchange<LoginResponse>(
      client, client.post(kLoginPath, {{"password", password}, {"phone", phone}}));
}

ApiResult<std::monostate> request_code(ServiceClient& client, const std::string& phone) {
  auto request = client.post(kRequestCodePath, {{"phone", phone}});
  request.skip_success_body = true;
  auto reply = client.send(request);
  if (!reply) return reply.error();
  return std::monostate{};
}

ApiResult<VerifyCodeResponse> verify_code(ServiceClient& client, const std::string& phone,
                                          const std::string& code) {
  return exchange<VerifyCodeResponse>(
      client, client.post(kVerifyCodePath, {{"code", code}, {"phone", phone}}));
}

ApiResult<LoginResponse> complete_registration(ServiceClient& client, const std::string& phone,
                                               const std::string& verification_token,
                                               const std::string& username,
                                               const std::string& password,
                                               const std::string& referral_code) {
  return exchange<LoginResponse>(
      client, client.post(kCompleteRegistrationPath, {{"password", password},
                                                      {"phone", phone},
                                                      {"referralCode", referral_code},
                                                      {"username", username},
                                                      {"verificationToken", verification_token}}));
}

ApiResult<Account> get_account(ServiceClient& client, const std::string& token) {
  auto request = client.get(kMePath);
  ServiceClient::bearer(request, token);
  return exchange<Account>(client, request);
}

}  // namespace velkor::api
