#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/tests/support/devservice.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {

// A minisign key pair made by the minisign program, and signatures made with it.
class UpdateSigner {
 public:
  UpdateSigner();

  // The updater setting's form of the public key: the Base64 of the whole key file.
  std::string public_key_setting() const;
  // Writes file.minisig beside the file, with this trusted comment (minisign's own when empty).
  void sign(const std::filesystem::path& file, const std::string& trusted_comment) const;
  const std::filesystem::path& secret_key_file() const { return sec_; }

 private:
  TempDir dir_;
  std::filesystem::path pub_;
  std::filesystem::path sec_;
};

// A small installer program: a shell script that records, once it has run, its arguments ("args="), its
// own path ("self="), and the permission bits of its folder ("dir_mode=") and of itself ("self_mode=") in
// the record file, one "key=value" line each.
std::string recording_installer(const std::filesystem::path& record);

// The record file read as key=value lines, waiting (in real time, at most `limit`) for it to appear; none
// when it never did.
std::optional<std::string> await_record(const std::filesystem::path& record,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));
std::string record_value(const std::string& record, const std::string& key);

struct OfferedUpdate {
  std::string version;
  std::string installer;
  // The trusted comment the installer is signed with; "version:{version}" when none.
  std::optional<std::string> trusted_comment;
  // Bytes written over the installer after it was signed (offset 0), to tamper with it.
  std::optional<std::string> tamper;
};

// Makes the service's update feed offer this installer, signed by the signer.
void offer_update(const DevService& service, const UpdateSigner& signer, const OfferedUpdate& update);

}  // namespace tamberol::testing
