/*
 * Turns the body of a sign-in answer into a session or an error. A success must carry a usable
 * account id and token or it is rejected as a whole, while a poor display name is replaced and an
 * unreadable expiry dropped. A refusal is read leniently: a missing or malformed code or message
 * gets a default, so login_refusal has an error to return whatever the body holds.
 */
#include "core/session/login_answer.h"

#include <fmt/format.h>

#include "core/config/clean_text.h"
#include "core/fsutil/files.h"
#include "core/log/log.h"
#include "core/text/utf8.h"
#include "core/timeutil/clock.h"

namespace tamberol::core::session {
namespace {

constexpr size_t kMaxAccountIdBytes = 128;
constexpr size_t kMaxTokenBytes = 16384;
constexpr size_t kDisplayNameChars = 64;
constexpr size_t kMaxRefusalCodeBytes = 64;
constexpr size_t kRefusalMessageChars = 300;

// Looks at decoded code points, not bytes, so that a byte inside a longer character is not judged
// by itself.
bool has_control(std::string_view s) {
  for (char32_t cp : text::decode_utf8(s)) {
    if (text::is_control(cp)) return true;
  }
  return false;
}

// The size is tested before has_control, so an oversized value is not decoded.
bool usable(std::string_view s, size_t max_bytes) { return !s.empty() && s.size() <= max_bytes && !has_control(s); }

// Accepts lower-case letters, digits and underscores: "bad_password" passes, "Bad password" does
// not, and login_refusal then uses its own code.
bool is_refusal_code(std::string_view code) {
  if (code.empty() || code.size() > kMaxRefusalCodeBytes) return false;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Callers pass the name of the offending field, not its value, which keeps the token out of the
// error.
Error invalid_answer(std::string details) { return with_detail(invalid_login_response_error(), std::move(details)); }

}  // namespace

json::ReadError read(const json::Value& v, LoginSuccess& out) {
  json::Record r(v, "LoginSuccess", {"account_id", "session_token", "display_name", "expires_at"});
  r.required("account_id", out.account_id)
      .required("session_token", out.session_token)
      .optional("display_name", out.display_name)
      .optional("expires_at", out.expires_at);
  return r.finish();
}

json::ReadError read(const json::Value& v, LoginFailure& out) {
  json::Record r(v, "LoginFailure", {"error", "message"});
  r.optional("error", out.error).optional("message", out.message);
  return r.finish();
}

Result<SignedInSession> read_login_success(std::string_view body) {
  auto answer = json::parse_as<LoginSuccess>(body);
  if (!answer) return fail(with_json_detail(invalid_login_response_error(), answer.error()));

  SignedInSession s;
  s.account_id = std::string(trim_unicode(answer->account_id));
  // Checked after trimming, so an id of nothing but white space is refused as empty.
  if (!usable(s.account_id, kMaxAccountIdBytes)) return fail(invalid_answer("account_id"));
  // Unlike the id, the token is not trimmed: it is kept exactly as the server sent it.
  s.token = std::move(answer->session_token);
  if (!usable(s.token, kMaxTokenBytes)) return fail(invalid_answer("session_token"));
  if (answer->display_name) s.display_name = clean_line(*answer->display_name, kDisplayNameChars);
  // Covers both an absent name and one that clean_line reduced to nothing.
  if (s.display_name.empty()) s.display_name = clean_line(s.account_id, kDisplayNameChars);
  // An expiry the launcher cannot read is dropped: the session then simply never counts as expired.
  if (answer->expires_at && parse_rfc3339_ms(*answer->expires_at)) s.expires_at = std::move(answer->expires_at);
  return s;
}

Error login_refusal(long status, std::string_view body) {
  LoginFailure answer;
  // A body that does not parse leaves answer empty, so both defaults apply: a 403 with an HTML
  // page gives "login_failed" and "Sign-in failed."
  if (auto parsed = json::parse_as<LoginFailure>(body)) answer = std::move(*parsed);

  std::string code = answer.error && is_refusal_code(*answer.error) ? *answer.error : "login_failed";
  std::string message = answer.message ? clean_line(*answer.message, kRefusalMessageChars) : std::string();
  if (message.empty()) message = "Sign-in failed.";
  log::get("tamberol_core::accounts")->info("login rejected: {} (HTTP {})", code, status);
  return Error{ErrorKind::auth, std::move(code), std::move(message), fmt::format("HTTP {}", status), false};
}

}  // namespace tamberol::core::session
