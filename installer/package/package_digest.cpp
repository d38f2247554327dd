// OpenSSL's plain SHA-256 functions, not its EVP interface: linked statically, EVP brings 3.2 MiB of
// provider machinery into every installer (and reads the machine's OpenSSL configuration), these 20 KiB.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "installer/package/package_digest.h"

#include <openssl/sha.h>

namespace tamberol::setup {

Status check_package_intact(const Package& package) {
  core::Sha256 digest{};
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, package.archive.data(), package.archive.size());
  SHA256_Final(digest.data(), &context);
  if (digest != package.sha256) return fail(std::string(kDamagedInstallerMessage));
  return {};
}

}  // namespace tamberol::setup
