#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/credentials/credential_store.h"
#include "core/errors/error.h"

namespace tamberol::core::credentials {

// Where an account's session token lives.
enum class SessionStorage : uint8_t { keychain = 0, file = 1 };

// "keychain" / "file", as kept in accounts.json.
std::string_view storage_text(SessionStorage storage);
std::optional<SessionStorage> storage_from_text(std::string_view text);
// "Keychain" / "File", as log lines name it.
std::string_view storage_log_name(SessionStorage storage);

// Where tokens go: the credential store unless file_only is set, otherwise (or when it fails) one private
// file per account in secrets_dir.
struct SessionVault {
  std::filesystem::path secrets_dir;
  bool file_only = false;
  std::shared_ptr<CredentialStore> keychain;  // may be null only when file_only is set
};

// secrets_dir / first 32 hex digits of SHA-256(account id) + ".token".
std::filesystem::path token_file_name(const std::filesystem::path& secrets_dir, std::string_view account_id);

// Keeps the token in the credential store (removing a token file an earlier fallback left), or, when the
// store cannot take it, in the account's token file. Returns where it went.
Result<SessionStorage> store_session(const SessionVault& vault, std::string_view account_id, std::string_view token);

// The token as stored; session_missing when there is none, keychain_error when the store fails.
Result<std::string> read_session_token(const SessionVault& vault, std::string_view account_id,
                                       SessionStorage storage);

// Removes the credential-store entry (for keychain accounts) and, in every case, the token file. Failures
// are ignored; a store failure other than a missing entry is logged.
void delete_session(const SessionVault& vault, std::string_view account_id, SessionStorage storage);

Error make_keychain_error(const CredentialError& error);
Error session_missing_error();

}  // namespace tamberol::core::credentials
