#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/credentials/credential_store.h"

namespace tamberol::core::credentials {

// The desktop's Secret Service (through libsecret): one item per user in the default collection, found by
// its "service" and "user" attributes. A call that gets no answer within the time limit (a keyring that
// waits on a prompt nobody sees) is cancelled and reported as a failure.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds time_limit = std::chrono::seconds(15));

  CredentialResult<void> set_secret(std::string_view user, std::string_view secret) override;
  CredentialResult<std::string> get_secret(std::string_view user) override;
  CredentialResult<void> delete_secret(std::string_view user) override;

 private:
  std::chrono::milliseconds time_limit_;
};

// The credential store of this system.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace tamberol::core::credentials
