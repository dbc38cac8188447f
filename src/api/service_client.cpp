#include "api/service_client.h"

#include "common/json.h"

namespace velkor::api {

std::string strip_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string json_body(const std::map<std::string, std::string>& members) {
  // std::map orders its keys bytewise, which is the order the body needs.
  json o = json::object();
  for (const auto& [k, v] : members) o[k] = v;
  return dump_compact(o);
}

std::optional<ServiceClient> ServiceClient::make(std::string_view base,
                                                 std::chrono::milliseconds deadline) {
  auto client = platform::HttpClient::create({kUserAgent, deadline});
  if (!client) return std::nullopt;
  return ServiceClient(strip_trailing_slashes(base), std::move(*client));
}

platform::HttpRequest ServiceClient::get(std::string_view path) const {
  platform::HttpRequest r;
  r.method = "GET";
  r.url = address(path);
  return r;
}

platform::HttpRequest ServiceClient::post(std::string_view path,
                                          const std::map<std::string, std::string>& members) const {
  platform::HttpRequest r;
  r.method = "POST";
  r.url = address(path);
  r.headers.push_back({"Content-Type", "application/json", false});
  r.body = json_body(members);
  return r;
}

void ServiceClient::bearer(platform::HttpRequest& request, std::string_view token) {
  request.headers.push_back({"Authorization", "Bearer " + std::string(token), true});
}

ApiResult<platform::HttpResponse> ServiceClient::send(const platform::HttpRequest& request) {
  auto outcome = client_.send(request);
  if (!outcome.response) return ApiError::network();
  auto& reply = *outcome.response;
  if (reply.status >= 200 && reply.status <= 299) return std::move(reply);
  return map_error_reply(reply.status,
                         reply.body_complete ? std::optional(reply.body) : std::nullopt);
}

}  // namespace velkor::api
