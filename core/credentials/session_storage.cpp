/*
 * Stores, reads and deletes one session token per account, in the credential store or in a private
 * file. store_session tries the credential store first unless the vault is file_only, falls back
 * to a file, and returns the place it used. The caller has to keep that value, because
 * read_session_token looks only in the place it is given and delete_session uses it to decide
 * whether the credential store is involved. Token files are written under a temporary name and
 * renamed, so a reader finds either the old token or the new one.
 */
#include "core/credentials/session_storage.h"

#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/fsutil/files.h"
#include "core/hash/sha256.h"
#include "core/log/log.h"
#include "core/platform/file.h"
#include "core/platform/private_dir.h"
#include "core/random/prng.h"
#include "core/text/utf8.h"

namespace tamberol::core::credentials {
namespace {

using platform::OsError;
using platform::OsErrorKind;
using platform::OsResult;

auto accounts_log() { return log::get("tamberol_core::accounts"); }

CredentialError no_credential_store() {
  return CredentialError{CredentialError::Kind::failed, "no credential store on this system"};
}

// The first 16 bytes of the digest: enough to keep accounts apart, short enough for any file system.
std::string token_stem(std::string_view account_id) { return to_hex(sha256_of(account_id)).substr(0, 32); }

// Creates the secrets folder (and its parents) private to the user.
Status make_secrets_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // Parents are created with ordinary permissions; only the last folder is made private, by the
  // call below.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return fail(io_error(OsError::from_error_code(ec), dir.string()));
  if (auto r = platform::ensure_private_dir(dir); !r) return fail(io_error(r.error(), dir.string()));
  return {};
}

// A fresh, exclusively created 0600 file holding the token, flushed to disk and then renamed over target.
OsResult<void> write_token_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                                std::string_view token) {
  // Exclusive creation fails if the name is already taken, so the token never goes into a file or
  // link that someone else put there.
  auto file = platform::File::open(
      temp, {.write = true, .create = true, .exclusive = true, .no_follow = true, .mode = 0600});
  if (!file) return std::unexpected(file.error());
  // The mode given at creation is reduced by the umask (0277 would leave 0400); this sets exactly
  // 0600, before any of the token is written.
  if (auto r = file->set_mode(0600); !r) return r;
  if (auto r = write_all_at(*file, std::span<const char>(token.data(), token.size()), 0); !r) return r;
  // The contents must reach the disk before the rename, or a crash could leave the final name on
  // an empty or partial file.
  if (auto r = file->sync(); !r) return r;
  if (auto r = file->close(); !r) return r;
  return rename_with_retry(temp, target);
}

OsResult<std::string> read_no_follow(const std::filesystem::path& path) {
  auto file = platform::File::open(path, {.read = true, .no_follow = true});
  if (!file) return std::unexpected(file.error());
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = file->read(std::span<char>(buf, sizeof buf));
    if (!n) return std::unexpected(n.error());
    // A read of zero bytes is the end of the file; shorter reads before that are simply appended.
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

Result<SessionStorage> store_in_file(const SessionVault& vault, std::string_view account_id, std::string_view token) {
  TRY_VOID(make_secrets_dir(vault.secrets_dir));
  const auto target = token_file_name(vault.secrets_dir, account_id);
  // The temporary file sits in the same folder as the target, so the rename stays within one file
  // system, and the random suffix keeps concurrent writers apart.
  const auto temp = vault.secrets_dir / fmt::format("{}.tmp{}", token_stem(account_id), random::next_u32());
  if (auto r = write_token_file(temp, target, token); !r) {
    (void)platform::remove_file(temp);
    return fail(io_error(r.error(), target.string()));
  }
  // The token is already in place; this only makes the rename itself survive a crash.
  (void)platform::sync_dir(vault.secrets_dir);
  return SessionStorage::file;
}

}  // namespace

std::string_view storage_text(SessionStorage storage) {
  return storage == SessionStorage::keychain ? "keychain" : "file";
}

// Matching is exact and case-sensitive: the log form "Keychain" gives none.
std::optional<SessionStorage> storage_from_text(std::string_view text) {
  if (text == "keychain") return SessionStorage::keychain;
  if (text == "file") return SessionStorage::file;
  return std::nullopt;
}

std::string_view storage_log_name(SessionStorage storage) {
  return storage == SessionStorage::keychain ? "Keychain" : "File";
}

// The name depends only on the account id, so writing, reading and deleting find the same file.
// The id enters only as hex digits of its hash, so a '/' in it cannot alter the path.
std::filesystem::path token_file_name(const std::filesystem::path& secrets_dir, std::string_view account_id) {
  return secrets_dir / (token_stem(account_id) + ".token");
}

Result<SessionStorage> store_session(const SessionVault& vault, std::string_view account_id, std::string_view token) {
  if (!vault.file_only) {
    // A missing store is turned into an ordinary failure, so it takes the same warning and file
    // fallback as a store that refuses.
    auto stored = vault.keychain ? vault.keychain->set_secret(account_id, token)
                                 : CredentialResult<void>(std::unexpected(no_credential_store()));
    if (stored) {
      (void)platform::remove_file(token_file_name(vault.secrets_dir, account_id));
      return SessionStorage::keychain;
    }
    accounts_log()->warn("system keychain unavailable ({}); storing the session in a private file",
                         stored.error().text);
  }
  return store_in_file(vault, account_id, token);
}

Result<std::string> read_session_token(const SessionVault& vault, std::string_view account_id,
                                       SessionStorage storage) {
  // There is no fallback here: a failing store is reported as such and the token file is not
  // tried.
  if (storage == SessionStorage::keychain) {
    if (!vault.keychain) return fail(make_keychain_error(no_credential_store()));
    auto secret = vault.keychain->get_secret(account_id);
    if (secret) return std::move(*secret);
    if (secret.error().not_found()) return fail(session_missing_error());
    return fail(make_keychain_error(secret.error()));
  }

  const auto path = token_file_name(vault.secrets_dir, account_id);
  auto bytes = read_no_follow(path);
  if (!bytes) {
    if (bytes.error().kind == OsErrorKind::not_found) return fail(session_missing_error());
    return fail(io_error(bytes.error(), path.string()));
  }
  // An empty file holds no token, so it counts as a missing session and not as an empty one.
  if (bytes->empty()) return fail(session_missing_error());
  if (!text::is_valid_utf8(*bytes)) {
    return fail(io_error(OsError::custom(OsErrorKind::other, "stream did not contain valid UTF-8"), path.string()));
  }
  return std::move(*bytes);
}

void delete_session(const SessionVault& vault, std::string_view account_id, SessionStorage storage) {
  if (storage == SessionStorage::keychain) {
    auto removed = vault.keychain ? vault.keychain->delete_secret(account_id)
                                  : CredentialResult<void>(std::unexpected(no_credential_store()));
    // An entry that is already gone is the wanted outcome, so it is not logged.
    if (!removed && !removed.error().not_found()) {
      accounts_log()->warn("could not delete the keychain entry for {}: {}", account_id, removed.error().text);
    }
  }
  (void)platform::remove_file(token_file_name(vault.secrets_dir, account_id));
}

Error make_keychain_error(const CredentialError& error) {
  return Error{ErrorKind::keychain, "keychain_error", "The system keychain could not be used.", error.text, false};
}

Error session_missing_error() {
  return Error{ErrorKind::auth, "session_missing", "Your session is missing. Sign in again.", "", false};
}

}  // namespace tamberol::core::credentials
