/*
 * Fills one OpenSSL certificate store from the system's default paths and, when a path is given, a
 * PEM file, then attaches that store to TLS contexts. Loading fails when the default paths cannot
 * be set or the file yields no certificate.
 */
#include "core/http/trust_store.h"

#include <fmt/format.h>
#include <fmt/std.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace tamberol::core::http::detail {

namespace {

Status add_pem_file(X509_STORE* store, const std::filesystem::path& file) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), &BIO_free);
  if (!bio) {
    ERR_clear_error();
    return fail(internal_error(fmt::format("http client: cannot read the CA file {}", file)));
  }
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The store takes a reference of its own, so ours is freed whether or not the add succeeded;
    // refused certificates do not count as added.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  // The loop ends on a read that finds no further certificate, which leaves an error queued.
  ERR_clear_error();
  if (added == 0) return fail(internal_error(fmt::format("http client: no certificate in the CA file {}", file)));
  return {};
}

}  // namespace

Result<TrustStore> TrustStore::load(const std::filesystem::path& extra_ca_file) {
  TrustStore trust;
  trust.store_.reset(X509_STORE_new());
  if (!trust.store_ || X509_STORE_set_default_paths(trust.store_.get()) != 1) {
    ERR_clear_error();
    return fail(internal_error("http client: cannot load the system's certificate authorities"));
  }
  if (!extra_ca_file.empty()) TRY_VOID(add_pem_file(trust.store_.get(), extra_ca_file));
  return trust;
}

// The set1 call adds a reference, so a context keeps the store alive after this object is gone.
void TrustStore::install(SSL_CTX* ctx) const { SSL_CTX_set1_cert_store(ctx, store_.get()); }

}  // namespace tamberol::core::http::detail
