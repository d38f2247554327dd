#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/errors/error.h"
#include "core/platform/target.h"

namespace tamberol::devtools {

struct LauncherReleaseOptions {
  std::filesystem::path installer;  // the installer program of the new launcher
  std::string version;              // its version, signed into the trusted comment
  std::string notes;                // release notes shown to the player
  std::filesystem::path secret_key;  // minisign secret key file
  std::optional<std::string> key_password;
  std::filesystem::path tree;        // the operator tree
  std::string base_url;              // download location of the tree's files, as for game releases
  std::string platform = std::string(core::platform::kPlatformKey);
  std::optional<std::string> pub_date;  // RFC 3339; none: now
};

struct LauncherReleaseResult {
  std::filesystem::path installer_path;  // the installer's copy in the tree
  std::filesystem::path feed_path;       // v1/launcher/latest.json
  std::string url;                       // where the launcher downloads the installer
};

// Refuses an installer whose --version is not `version`. Copies the installer into the tree under
// "launcher/", signs it with the version in the trusted comment
// ("version:{version}") and points the update feed at it. The signature is checked under the key's public
// half before the feed is written, so a feed never names a signature the launcher would refuse.
core::Result<LauncherReleaseResult> publish_launcher_release(const LauncherReleaseOptions& options);

}  // namespace tamberol::devtools
