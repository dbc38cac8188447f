// Sign-in, registration, account and sign-out. Nothing here writes to the log:
// phone numbers, passwords and tokens stay out of it.
#include <stdexcept>

#include "api/account.h"
#include "app/commands.h"
#include "app/tunnel_ops.h"

namespace velkor::app {

namespace {
// A fresh client for each command; no connection outlives it.
api::ServiceClient make_client(const Context& ctx) {
  auto client = api::ServiceClient::make(ctx.config.api_base, ctx.config.api_deadline);
  if (!client) throw std::runtime_error("failed to build http client");
  return std::move(*client);
}

// Runs one exchange on the blocking pool with a client made afresh for it.
template <class F>
auto exchange(Context& ctx, F f) -> Task<std::invoke_result_t<F, api::ServiceClient&>> {
  co_return co_await ctx.runtime.blocking([&] {
    auto client = make_client(ctx);
    return f(client);
  });
}

template <class T>
Reply failure(const api::ApiResult<T>& r) {
  return Reply::failure(r.error().user_text());
}

const char* const kMsgSignedOutMeanwhile = "در این میان از حساب خارج شدید؛ ورود انجام نشد.";

// Keeps a token the service handed out, unless a sign-out came while the request was
// out: the sign-out is the later wish.
bool keep_token(Context& ctx, std::uint64_t sign_outs_before, std::string token) {
  auto s = ctx.state.settings.lock();
  if (ctx.state.sign_outs.load() != sign_outs_before) return false;
  s->token = std::move(token);
  store::save_settings(*s);
  return true;
}

Task<Reply> login(Context& ctx, Args a) {
  const std::string phone = a.text("phone"), password = a.text("password");
  const auto sign_outs = ctx.state.sign_outs.load();
  auto r = co_await exchange(ctx, [&](api::ServiceClient& client) {
    return api::login(client, phone, password);
  });
  if (!r) co_return failure(r);
  if (!keep_token(ctx, sign_outs, r->token)) co_return Reply::failure(kMsgSignedOutMeanwhile);
  co_return Reply::success(api::to_json(r->user));
}

Task<Reply> request_code(Context& ctx, Args a) {
  const std::string phone = a.text("phone");
  auto r = co_await exchange(ctx, [&](api::ServiceClient& client) {
    return api::request_code(client, phone);
  });
  if (!r) co_return failure(r);
  co_return Reply::success(nullptr);
}

Task<Reply> verify_code(Context& ctx, Args a) {
  const std::string phone = a.text("phone"), code = a.text("code");
  const auto sign_outs = ctx.state.sign_outs.load();
  auto r = co_await exchange(ctx, [&](api::ServiceClient& client) {
    return api::verify_code(client, phone, code);
  });
  if (!r) co_return failure(r);
  // Only the token matters here; the page decides what the rest means.
  if (r->token && !keep_token(ctx, sign_outs, *r->token)) co_return Reply::failure(kMsgSignedOutMeanwhile);
  co_return Reply::success(api::to_json(r.value()));
}

Task<Reply> complete_registration(Context& ctx, Args a) {
  const std::string phone = a.text("phone"), verification = a.text("verificationToken"),
                    username = a.text("username"), password = a.text("password"),
                    referral = a.text("referralCode");
  const auto sign_outs = ctx.state.sign_outs.load();
  auto r = co_await exchange(ctx, [&](api::ServiceClient& client) {
    return api::complete_registration(client, phone, verification, username, password, referral);
  });
  if (!r) co_return failure(r);
  if (!keep_token(ctx, sign_outs, r->token)) co_return Reply::failure(kMsgSignedOutMeanwhile);
  co_return Reply::success(api::to_json(r->user));
}

Task<Reply> get_account(Context& ctx, Args) {
  // Copied out so the lock is not held while the request is in flight.
  std::optional<std::string> token = ctx.state.settings.lock()->token;
  if (!token) co_return Reply::failure(api::ApiError::unauthorized().user_text());
  auto r = co_await exchange(ctx, [&](api::ServiceClient& client) {
    return api::get_account(client, *token);
  });
  if (!r) co_return failure(r);
  co_return Reply::success(api::to_json(r.value()));
}

Reply logout(Context& ctx, const Args&) {
  reset_tunnel(ctx);
  // The tunnel is down whatever it was: the tray follows (the page learns it from the sign-out).
  ctx.tray.set_tray_status(false);
  auto s = ctx.state.settings.lock();
  s->token.reset();
  ++ctx.state.sign_outs;
  store::save_settings(*s);
  return Reply::success(nullptr);
}
}  // namespace

void register_account_commands(Dispatcher& d) {
  d.add({"login", {{"phone", ArgType::text}, {"password", ArgType::text}}, {}, login});
  d.add({"request_code", {{"phone", ArgType::text}}, {}, request_code});
  d.add({"verify_code", {{"phone", ArgType::text}, {"code", ArgType::text}}, {}, verify_code});
  d.add({"complete_registration",
         {{"phone", ArgType::text},
          {"verificationToken", ArgType::text},
          {"username", ArgType::text},
          {"password", ArgType::text},
          {"referralCode", ArgType::text}},
         {},
         complete_registration});
  d.add({"get_account", {}, {}, get_account});
  d.add({"logout", {}, logout, {}});
}

}  // namespace velkor::app
