/*
 * Makes a small certificate authority and a server certificate signed by it, and keeps both with
 * their keys as PEM files in one folder. make_test_ca() builds everything in memory first: a key,
 * a certificate around it, its extensions, then the signature, once for the authority and once for
 * the server. Only then does it write the four files. find_test_ca() picks up a set made earlier;
 * both take the file names from paths_in(), so they look in the same places. OpenSSL objects are
 * held by owning pointers, so an early return frees them.
 */
#include "tools/devcerts/test_ca.h"

#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tamberol::devcerts {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

constexpr long kDay = 24L * 60 * 60;

// Takes the oldest queued error, which is usually the root cause, then empties the queue so that a
// later failure does not report a leftover of this one. Call it right after the failing step,
// before other OpenSSL calls can add to the queue.
core::Error openssl_failure(std::string_view step) {
  unsigned long code = ERR_get_error();
  char text[256] = "no OpenSSL error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return core::internal_error(fmt::format("test CA: {}: {}", step, text));
}

core::Result<Key> make_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return core::fail(openssl_failure("key generation"));
  return key;
}

// Adds one X.509v3 extension written in OpenSSL's configuration syntax.
core::Status add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  // The context tells OpenSSL which certificates to read key identifiers from: "hash" uses the
  // subject's public key, "keyid" the issuer's identifier. The public key must therefore be set
  // before this is called.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return core::fail(openssl_failure(fmt::format("extension {}", OBJ_nid2sn(nid))));
  // X509_add_ext() stores a copy, so the extension made here is freed whether or not adding
  // succeeded. Position -1 appends it.
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) return core::fail(openssl_failure("add extension"));
  return {};
}

core::Status set_random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return core::fail(openssl_failure("serial"));
  // DER integers are signed, so a set top bit would call for an extra leading zero byte. Clearing
  // it leaves 127 random bits in 16 bytes.
  bytes[0] &= 0x7f;  // positive
  Bn bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) == nullptr) {
    return core::fail(openssl_failure("serial"));
  }
  return {};
}

// A certificate for subject_key with the common name cn; self-signed when issuer is null.
core::Result<Cert> make_cert(EVP_PKEY* subject_key, const std::string& cn, X509* issuer) {
  // The result is unsigned: extensions have to be added first, since the signature covers them,
  // and sign() comes last.
  Cert cert(X509_new());
  if (!cert) return core::fail(openssl_failure("certificate"));
  X509* c = cert.get();
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  if (X509_set_version(c, 2) != 1) return core::fail(openssl_failure("version"));
  TRY_VOID(set_random_serial(c));
  // Both offsets are seconds from now. Starting a day back keeps the certificate valid for a
  // client whose clock runs somewhat behind; it ends 3650 days ahead.
  if (X509_gmtime_adj(X509_getm_notBefore(c), -kDay) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(c), 3650 * kDay) == nullptr) {
    return core::fail(openssl_failure("validity"));
  }
  if (X509_set_pubkey(c, subject_key) != 1) return core::fail(openssl_failure("public key"));
  X509_NAME* name = X509_get_subject_name(c);
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Tamberol development"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                 -1, -1, 0) != 1) {
    return core::fail(openssl_failure("subject"));
  }
  // An issuer's subject name becomes this certificate's issuer name, which is how a verifier links
  // the two. Without an issuer the certificate names itself, so its subject must already be filled
  // in here.
  X509* signer = issuer != nullptr ? issuer : c;
  if (X509_set_issuer_name(c, X509_get_subject_name(signer)) != 1) return core::fail(openssl_failure("issuer"));
  return cert;
}

core::Status sign(X509* cert, EVP_PKEY* key) {
  // X509_sign() returns the signature's size, and zero or less on failure, hence no comparison
  // with 1.
  if (X509_sign(cert, key, EVP_sha256()) <= 0) return core::fail(openssl_failure("signing"));
  return {};
}

core::Result<std::string> to_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return core::fail(openssl_failure("PEM"));
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is freed
  // on return.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

core::Result<std::string> to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // With no cipher and no passphrase the key is written unencrypted, so a server can load it
  // without a prompt.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return core::fail(openssl_failure("PEM"));
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

core::Status write_file(const fs::path& path, const std::string& text, bool secret) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the check after it also catches a write that fails only then,
    // such as on a full disk. A failed open ends up in the same check.
    out.close();
    if (!out) return core::fail(core::internal_error(fmt::format("test CA: cannot write {}", path.string())));
  }
  if (secret) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  }
  return {};
}

TestCa paths_in(const fs::path& dir) {
  // The last member, the authority's certificate as text, starts empty; both callers fill it
  // themselves.
  return TestCa{dir / "ca.pem", dir / "ca-key.pem", dir / "server.pem", dir / "server-key.pem", {}};
}

}  // namespace

const std::vector<std::string>& default_server_names() {
  // OpenSSL does not match a wildcard directly below a top-level name, so the names tests use are listed
  // one by one as well.
  static const std::vector<std::string> names = {
      "localhost", "*.localhost", "cdn.localhost", "api.localhost", "login.localhost", "updates.localhost",
      "files.localhost", "other.localhost"};
  // The list is built on the first call and lives until the program ends, so callers may keep the
  // reference.
  return names;
}

// Each call makes new keys and overwrites the files of an earlier set, so clients that loaded the
// former ca.pem will not accept the new server certificate.
core::Result<TestCa> make_test_ca(const fs::path& dir, const std::vector<std::string>& extra_names) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(core::internal_error(fmt::format("test CA: {}: {}", dir.string(), ec.message())));

  Key ca_key = TRY(make_key());
  Cert ca = TRY(make_cert(ca_key.get(), "Tamberol development CA", nullptr));
  // A path length of 0 lets this authority sign end certificates such as the server's, but no
  // further authority below it.
  TRY_VOID(add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0"));
  TRY_VOID(add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign"));
  TRY_VOID(add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash"));
  // The authority is its own issuer here, so this reads the subject key identifier added just
  // above; the order of the two matters.
  TRY_VOID(add_extension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always"));
  TRY_VOID(sign(ca.get(), ca_key.get()));

  // "IP:::1" is the prefix "IP:" followed by the IPv6 address ::1. Commas separate the entries, so
  // an extra name must not contain one; "a.test" adds ",DNS:a.test".
  std::string san = "IP:127.0.0.1,IP:::1";
  for (const auto& n : default_server_names()) san += ",DNS:" + n;
  for (const auto& n : extra_names) san += ",DNS:" + n;

  Key server_key = TRY(make_key());
  Cert server = TRY(make_cert(server_key.get(), "localhost", ca.get()));
  TRY_VOID(add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE"));
  TRY_VOID(add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature"));
  TRY_VOID(add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth"));
  // Clients match the host against these names, and the common name "localhost" does not count
  // once DNS names are listed here.
  TRY_VOID(add_extension(server.get(), ca.get(), NID_subject_alt_name, san));
  TRY_VOID(add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash"));
  TRY_VOID(add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always"));
  // Signed with the authority's key, not the server's own, which is what makes the chain to ca.pem
  // verify.
  TRY_VOID(sign(server.get(), ca_key.get()));

  TestCa out = paths_in(dir);
  out.ca_cert_pem = TRY(to_pem(ca.get()));
  TRY_VOID(write_file(out.ca_cert, out.ca_cert_pem, false));
  std::string ca_key_pem = TRY(to_pem(ca_key.get()));
  std::string server_pem = TRY(to_pem(server.get()));
  std::string server_key_pem = TRY(to_pem(server_key.get()));
  TRY_VOID(write_file(out.ca_key, ca_key_pem, true));
  TRY_VOID(write_file(out.server_cert, server_pem, false));
  TRY_VOID(write_file(out.server_key, server_key_pem, true));
  return out;
}

std::optional<TestCa> find_test_ca(const fs::path& dir) {
  TestCa out = paths_in(dir);
  std::error_code ec;
  for (const auto* p : {&out.ca_cert, &out.ca_key, &out.server_cert, &out.server_key}) {
    // A set counts only when all four files are there; one missing file gives none. The error code
    // keeps a failed lookup from throwing, and it then reads as not a regular file.
    if (!fs::is_regular_file(*p, ec)) return std::nullopt;
  }
  std::ifstream in(out.ca_cert, std::ios::binary);
  out.ca_cert_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out;
}

}  // namespace tamberol::devcerts
