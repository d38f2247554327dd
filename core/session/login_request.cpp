/*
 * Checks the typed sign-in fields against byte limits first and builds the JSON body only once
 * they all pass, so a rejected form gets an error and no partial body.
 */
#include "core/session/login_request.h"

#include <nlohmann/json.hpp>

#include "core/config/clean_text.h"

namespace tamberol::core::session {
namespace {

constexpr size_t kMaxUsernameBytes = 256;
constexpr size_t kMaxPasswordBytes = 1024;
constexpr size_t kMaxOtpBytes = 32;

Error invalid_input(std::string message) {
  return Error{ErrorKind::auth, "invalid_input", std::move(message), "", false};
}

}  // namespace

Result<std::string> login_request_body(const LoginInput& input) {
  const std::string_view username = trim_unicode(input.username);
  // The user name is measured after trimming, so spaces around a 256-byte name do no harm; the
  // password is measured as typed, so a single space counts as one.
  if (username.empty() || username.size() > kMaxUsernameBytes || input.password.empty() ||
      input.password.size() > kMaxPasswordBytes) {
    return fail(invalid_input("Enter your username and password."));
  }
  std::optional<std::string_view> otp;
  if (input.otp) {
    otp = trim_unicode(*input.otp);
    if (otp->size() > kMaxOtpBytes) return fail(invalid_input("That code is not valid."));
  }

  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["username"] = std::string(username);
  body["password"] = input.password;
  // A code of nothing but white space is sent as if none was typed.
  if (otp && !otp->empty()) body["otp"] = std::string(*otp);
  try {
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    // Only text that is not UTF-8 fails here; the message must not carry what was typed.
    return fail(internal_error("the sign-in request could not be written"));
  }
}

}  // namespace tamberol::core::session
