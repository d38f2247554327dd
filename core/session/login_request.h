#pragma once

#include <optional>
#include <string>

#include "core/errors/error.h"

namespace tamberol::core::session {

// What the player typed into the sign-in form.
struct LoginInput {
  std::string username;
  std::string password;
  std::optional<std::string> otp;  // the authenticator code, when the form asked for one
};

// The compact JSON body of the sign-in request: the trimmed user name, the password exactly as typed and
// the trimmed code when there is one left. Fails with invalid_input when a field is out of bounds.
Result<std::string> login_request_body(const LoginInput& input);

}  // namespace tamberol::core::session
