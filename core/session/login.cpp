/*
 * Carries a sign-in from the request to the saved account, and tells when a session has expired.
 * The input becomes the body of one POST, and the status decides whether the answer is read as a
 * success, a refusal or an HTTP error. The token is stored before the account is built, because
 * the account records the kind of storage that store_session reports.
 */
#include "core/session/login.h"

#include <fmt/format.h>

#include "core/http/read_body.h"
#include "core/log/log.h"
#include "core/session/login_answer.h"

namespace tamberol::core::session {
namespace {

constexpr uint64_t kMaxAnswerBytes = 65536;

}  // namespace

Result<accounts::Account> login_account(std::string_view login_url, const LoginInput& input,
                                        accounts::AccountStore& store, const http::Client& client,
                                        std::stop_token stop) {
  std::string body = TRY(login_request_body(input));

  http::Request request = http::Request::post(std::string(login_url), "application/json", std::move(body));
  // A redirect would carry the password to wherever the answer points: it is an error, never followed.
  request.redirects = http::Redirects::refuse;
  http::Response response = TRY(client.send(request, std::move(stop)));
  // Taken now, because the response is moved away when its body is read.
  const long status = response.status();
  // The body is read, within its limit, before the status is looked at.
  const std::string answer = TRY(http::read_body_limited(std::move(response), kMaxAnswerBytes, "login response"));

  // Too many requests or a server fault says nothing about the credentials, so neither is reported
  // as a refused login.
  if (status == 429 || status >= 500) return fail(http_status_error(status, fmt::format("POST {}", login_url)));
  if (status != 200) return fail(login_refusal(status, answer));

  SignedInSession session = TRY(read_login_success(answer));
  const auto storage = TRY(credentials::store_session(store.sessions(), session.account_id, session.token));
  accounts::Account account{
      .id = std::move(session.account_id),
      .display_name = std::move(session.display_name),
      .last_used_at = store.clock().unix_ms(),
      .expires_at = std::move(session.expires_at),
      .storage = storage,
  };
  TRY_VOID(store.save_account(account));
  log::get("tamberol_core::accounts")
      ->info("signed in account {} ({} storage)", account.id, credentials::storage_log_name(storage));
  return account;
}

bool is_session_expired(const accounts::Account& account, int64_t now_ms) {
  if (!account.expires_at) return false;
  const auto expires = parse_rfc3339_ms(*account.expires_at);
  // The moment of expiry already counts as expired: with an expiry of 1000, 999 is still valid and
  // 1000 is not.
  return expires && now_ms >= *expires;
}

}  // namespace tamberol::core::session
