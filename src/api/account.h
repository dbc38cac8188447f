#pragma once
// The sign-in, registration and account exchanges. Each blocks until its reply
// is read; storing a token is the caller's business.
#include <string>
#include <variant>

#include "api/records.h"
#include "api/service_client.h"

namespace velkor::api {

ApiResult<LoginResponse> login(ServiceClient& client, const std::string& phone,
                               const std::string& password);
// Succeeds on any 2xx without reading the body.
ApiResult<std::monostate> request_code(ServiceClient& client, const std::string& phone);
ApiResult<VerifyCodeResponse> verify_code(ServiceClient& client, const std::string& phone,
                                          const std::string& code);
ApiResult<LoginResponse> complete_registration(ServiceClient& client, const std::string& phone,
                                               const std::string& verification_token,
                                               const std::string& username,
                                               const std::string& password,
                                               const std::string& referral_code);
ApiResult<Account> get_account(ServiceClient& client, const std::string& token);

}  // namespace velkor::api
