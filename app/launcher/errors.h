#pragma once

#include "core/config/remote_config.h"
#include "core/errors/error.h"
#include "core/semver/semver.h"

namespace tamberol::launcher {

// busy "A download is already running." (a second job).
core::Error download_busy_error();
// busy "The launcher is tidying up its files. Try again in a moment." (a discard while the idle cleanup runs).
core::Error cleanup_busy_error();
// launcher_update_required "Update the launcher to play." (the configuration's minimum is above this launcher).
core::Error launcher_update_required_error();
// no_launcher_update "No launcher update is available yet." (nothing prepared to install).
core::Error no_launcher_update_error();
// launcher_update_busy "The launcher update is still being prepared." (another installation has it).
core::Error launcher_update_busy_error();
// The configuration (none: no configuration yet) asks for a newer launcher than `running`.
bool needs_newer_launcher(const core::RemoteConfig* config, const core::SemVer& running);

}  // namespace tamberol::launcher
