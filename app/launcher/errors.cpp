/*
 * Builds the launcher's fixed errors and compares its version with the configured minimum. The
 * last field of each error says whether trying again can help: true for the cleanup and the two
 * launcher-update states that may pass, false for the others.
 */
#include "app/launcher/errors.h"

namespace tamberol::launcher {

core::Error download_busy_error() {
  return core::Error{core::ErrorKind::busy, "busy", "A download is already running.", "", false};
}

core::Error cleanup_busy_error() {
  return core::Error{core::ErrorKind::busy, "busy", "The launcher is tidying up its files. Try again in a moment.", "",
                     true};
}

core::Error launcher_update_required_error() {
  return core::Error{core::ErrorKind::unavailable, "launcher_update_required", "Update the launcher to play.", "", false};
}

core::Error no_launcher_update_error() {
  return core::Error{core::ErrorKind::unavailable, "no_launcher_update", "No launcher update is available yet.", "",
                     true};
}

core::Error launcher_update_busy_error() {
  return core::Error{core::ErrorKind::busy, "launcher_update_busy", "The launcher update is still being prepared.", "",
                     true};
}

// A missing configuration or minimum asks for nothing. With a minimum of 0.3.0, 0.2.1 is too old
// and 0.3.0 is enough.
bool needs_newer_launcher(const core::RemoteConfig* config, const core::SemVer& running) {
  return config && config->min_launcher_version && *config->min_launcher_version > running;
}

}  // namespace tamberol::launcher
