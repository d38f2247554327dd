#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/json/record.h"

namespace tamberol::core::session {

// The sign-in server's answer to an accepted sign-in.
struct LoginSuccess {
  std::string account_id;
  std::string session_token;
  std::optional<std::string> display_name;
  std::optional<std::string> expires_at;
};

// The sign-in server's answer to a refused sign-in.
struct LoginFailure {
  std::optional<std::string> error;
  std::optional<std::string> message;
};

json::ReadError read(const json::Value& v, LoginSuccess& out);
json::ReadError read(const json::Value& v, LoginFailure& out);

// A session as the launcher keeps it, taken from an accepted sign-in's answer.
struct SignedInSession {
  std::string account_id;   // trimmed
  std::string token;        // as sent
  std::string display_name; // cleaned, never empty
  std::optional<std::string> expires_at;  // only a usable RFC 3339 text
};

// Reads and checks the body of a 200 answer; invalid_login_response when it cannot be used. Error details
// name the field or the reader's error, never a value.
Result<SignedInSession> read_login_success(std::string_view body);

// The error for a refused sign-in (any status that is neither 200 nor a server failure): the server's code
// and message when they are usable, else login_failed "Sign-in failed.".
Error login_refusal(long status, std::string_view body);

}  // namespace tamberol::core::session
