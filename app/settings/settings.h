#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace tamberol::launcher {

using core::Result;

// The settings compiled into the launcher (apart from the data root and the remote configuration).
struct LauncherSettings {
  std::string version;            // the application's version text
  std::string service_base;       // the HTTPS origin of the operators' content service
  std::string host_allowlist;     // comma-separated domains that addresses sent by the service may use
  std::string manifest_keys;      // "key id:Base64 public key" entries, comma-separated
  std::string update_public_key;  // minisign form: the Base64 of the public key file
  std::string update_feed;        // the self-updater's feed address
  std::string file_host;          // the HTTPS origin whose images the page may show
  // A further certificate authority file the launcher's clients trust; only the developer settings give one.
  std::filesystem::path extra_ca_file;
};

inline constexpr std::string_view kUpdateFeedPath = "/v1/launcher/latest.json";

// The update feed of a service base address.
std::string update_feed_of(std::string_view service_base);

// The settings as built.
LauncherSettings builtin_settings();

// Whether this build has the developer settings door (never in a release build).
bool has_dev_settings_door();

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
std::optional<std::string> process_env(std::string_view name);

// The settings the launcher runs with. In a build with the developer settings door, a non-empty
// TAMBEROL_DEV_SETTINGS names a JSON file whose members replace the built-in settings (service_base,
// host_allowlist, manifest_keys, update_public_key, update_feed, file_host) and add a CA file (ca_file); a
// file that cannot be read or parsed is an error. Without the door the variable means nothing.
Result<LauncherSettings> launcher_settings(const EnvLookup& env = process_env);

}  // namespace tamberol::launcher
