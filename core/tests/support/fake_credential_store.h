/*
 * Keeps secrets in a map and lets a test inject failures through public optional fields. Every
 * method locks the same mutex, but direct access to the public fields does not, so they should be
 * touched only while no other thread is using the store. An injected failure is returned before
 * the map is read or changed.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/credentials/credential_store.h"

namespace tamberol::testing {

// A credential store in memory; each operation can be made to fail with a given text.
class FakeCredentialStore final : public core::credentials::CredentialStore {
 public:
  using CredentialError = core::credentials::CredentialError;
  template <typename T>
  using CredentialResult = core::credentials::CredentialResult<T>;

  CredentialResult<void> set_secret(std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so failed attempts are included; the previously stored
    // secret stays as it was.
    ++set_calls;
    if (fail_set) return std::unexpected(CredentialError{CredentialError::Kind::failed, *fail_set});
    secrets[std::string(user)] = std::string(secret);
    return {};
  }

  CredentialResult<std::string> get_secret(std::string_view user) override {
    std::lock_guard lock(mutex_);
    // An injected failure wins over the lookup, so the caller sees failed even for a user that has
    // no secret.
    if (fail_get) return std::unexpected(CredentialError{CredentialError::Kind::failed, *fail_get});
    auto it = secrets.find(std::string(user));
    if (it == secrets.end()) return std::unexpected(CredentialError{CredentialError::Kind::not_found, "not found"});
    return it->second;
  }

  CredentialResult<void> delete_secret(std::string_view user) override {
    std::lock_guard lock(mutex_);
    ++delete_calls;
    if (fail_delete) return std::unexpected(CredentialError{CredentialError::Kind::failed, *fail_delete});
    // Deleting the same user twice succeeds once and then gives not_found, with delete_calls at 2.
    if (secrets.erase(std::string(user)) == 0) {
      return std::unexpected(CredentialError{CredentialError::Kind::not_found, "not found"});
    }
    return {};
  }

  // Ignores fail_get, so a test can see what is stored while reads through the interface are
  // failing.
  std::optional<std::string> secret_of(const std::string& user) const {
    std::lock_guard lock(mutex_);
    auto it = secrets.find(user);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  }

  // Set before use; the counters and the map are read after.
  std::optional<std::string> fail_set;
  std::optional<std::string> fail_get;
  std::optional<std::string> fail_delete;
  std::map<std::string, std::string> secrets;
  int set_calls = 0;
  int delete_calls = 0;

 private:
  // Mutable so that the const secret_of can lock it.
  mutable std::mutex mutex_;
};

}  // namespace tamberol::testing
