/*
 * Supplies the launcher's settings from values fixed at build time. launcher_settings is the way
 * in: it takes a fresh set from builtin_settings and, in a build with the developer settings door,
 * may pass it to read_dev_settings as the base to change.
 */
#include "app/settings/settings.h"

#include "app/config/version.h"
#include "core/platform/paths.h"
#include "core/trust/service_address.h"

// The build passes every value; these stand in only for a tool that compiles the file on its own.
#ifndef TAMBEROL_SERVICE_BASE
#define TAMBEROL_SERVICE_BASE "https://cdn.tamberol.example"
#endif
#ifndef TAMBEROL_HOST_ALLOWLIST
#define TAMBEROL_HOST_ALLOWLIST "tamberol.example"
#endif
#ifndef TAMBEROL_MANIFEST_KEYS
#define TAMBEROL_MANIFEST_KEYS ""
#endif
#ifndef TAMBEROL_UPDATE_PUBLIC_KEY
#define TAMBEROL_UPDATE_PUBLIC_KEY ""
#endif
#ifndef TAMBEROL_FILE_HOST
#define TAMBEROL_FILE_HOST "https://files.tamberol.example"
#endif

namespace tamberol::launcher {

#ifdef TAMBEROL_DEV_SETTINGS_DOOR
// Declared here because the header does not offer it; the signature must match the definition in
// dev_settings.cpp.
Result<LauncherSettings> read_dev_settings(const std::filesystem::path& file, LauncherSettings base);
#endif

std::string update_feed_of(std::string_view service_base) {
  return core::trust::trim_service_address(service_base) + std::string(kUpdateFeedPath);
}

LauncherSettings builtin_settings() {
  LauncherSettings s;
  s.version = std::string(config::launcher_version());
  s.service_base = TAMBEROL_SERVICE_BASE;
  s.host_allowlist = TAMBEROL_HOST_ALLOWLIST;
  s.manifest_keys = TAMBEROL_MANIFEST_KEYS;
  s.update_public_key = TAMBEROL_UPDATE_PUBLIC_KEY;
  // Derived from the field, so it must follow the service_base assignment.
  s.update_feed = update_feed_of(s.service_base);
  s.file_host = TAMBEROL_FILE_HOST;
  return s;
}

bool has_dev_settings_door() {
#ifdef TAMBEROL_DEV_SETTINGS_DOOR
  return true;
#else
  return false;
#endif
}

std::optional<std::string> process_env(std::string_view name) {
  // The copy gives the C string its terminating null, which a string_view need not have.
  return core::platform::env_var(std::string(name).c_str());
}

Result<LauncherSettings> launcher_settings([[maybe_unused]] const EnvLookup& env) {
#ifdef TAMBEROL_DEV_SETTINGS_DOOR
  if (auto file = env("TAMBEROL_DEV_SETTINGS"); file && !file->empty()) {
    // An error goes to the caller as it is, with no fall back to the built-in settings.
    return read_dev_settings(*file, builtin_settings());
  }
#endif
  return builtin_settings();
}

}  // namespace tamberol::launcher
