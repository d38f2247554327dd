#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/trust/minisign.h"

// Signing in minisign's format, for launcher releases: what `minisign -S -t COMMENT` writes, from a secret
// key file that minisign made (with or without a password).
namespace tamberol::devtools {

struct MinisignSecretKey {
  core::trust::MinisignKeyId key_id{};
  std::array<uint8_t, 64> secret{};  // libsodium's form: seed ‖ public key

  core::trust::MinisignPublicKey public_key() const;
};

// Reads a minisign secret key file. A key protected by a password needs it; a wrong password, a damaged
// file or another algorithm is an error.
core::Result<MinisignSecretKey> read_minisign_secret_key(const std::filesystem::path& file,
                                                         const std::optional<std::string>& password);

// The signature file's text for data: the prehashed signature and the global signature over it and the
// trusted comment (which must be one line).
core::Result<std::string> minisign_sign(const MinisignSecretKey& key, std::string_view data,
                                        std::string_view trusted_comment);

}  // namespace tamberol::devtools
