#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "core/accounts/account_store.h"
#include "core/errors/error.h"
#include "core/http/client.h"
#include "core/session/login_request.h"
#include "core/timeutil/clock.h"

namespace tamberol::core::session {

// Signs a player in at login_url (an address the remote configuration supplied and the URL policy
// accepted): one POST that never follows a redirect, so the password reaches only that host. On success
// the session token is stored first, then the account is saved and selected. A failure after the token
// was stored leaves it stored; nothing else changes.
Result<accounts::Account> login_account(std::string_view login_url, const LoginInput& input,
                                        accounts::AccountStore& store, const http::Client& client,
                                        std::stop_token stop = {});

// Whether the account's session has run out at now_ms: never for an account without a readable expiry.
bool is_session_expired(const accounts::Account& account, int64_t now_ms = now_unix_ms());

}  // namespace tamberol::core::session
