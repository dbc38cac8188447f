#include "api/api_error.h"

#include "api/records.h"
#include "common/text.h"

namespace velkor::api {

std::string ApiError::user_text() const {
  switch (kind) {
    case Kind::network:
      return kNetworkText;
    case Kind::unauthorized:
      return kUnauthorizedText;
    case Kind::message:
      return text;
  }
  return kNetworkText;
}

ApiError map_error_reply(int status, const std::optional<std::string>& body) {
  if (body) {
    auto decoded = decode_body<ApiErrBody>(*body);
    if (decoded && decoded->error && !text::trim(*decoded->error).empty())
      return ApiError::message(*decoded->error);
  }
  if (status == 401) return ApiError::unauthorized();
  return ApiError::message("خطای سرور (" + std::to_string(status) + ")");
}

}  // namespace velkor::api
