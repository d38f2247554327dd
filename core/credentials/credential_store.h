#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tamberol::core::credentials {

// What a credential store reported.
struct CredentialError {
  enum class Kind {
    not_found,  // no entry for that user
    failed,     // the store is missing, locked, timed out or refused the call
  };
  Kind kind = Kind::failed;
  std::string text;

  bool not_found() const { return kind == Kind::not_found; }
};

template <typename T>
using CredentialResult = std::expected<T, CredentialError>;

// The system's credential store: one secret per user name under this application's service. Every call
// may block for a while (a desktop service behind it) and is safe from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult<void> set_secret(std::string_view user, std::string_view secret) = 0;
  // An entry whose secret is empty reads as the empty text, not as not_found.
  virtual CredentialResult<std::string> get_secret(std::string_view user) = 0;
  virtual CredentialResult<void> delete_secret(std::string_view user) = 0;
};

}  // namespace tamberol::core::credentials
