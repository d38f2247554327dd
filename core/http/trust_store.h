#pragma once

#include <filesystem>
#include <memory>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/errors/error.h"

namespace tamberol::core::http::detail {

// The certificate authorities a client trusts: the system's, plus those of an optional PEM file. Built
// once per client and handed to every TLS context it makes, so that a new connection does not read the
// system bundle again.
class TrustStore {
 public:
  static Result<TrustStore> load(const std::filesystem::path& extra_ca_file);

  void install(SSL_CTX* ctx) const;

 private:
  struct FreeStore {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
  };
  std::unique_ptr<X509_STORE, FreeStore> store_;
};

}  // namespace tamberol::core::http::detail
