#pragma once

#include "core/errors/error.h"

namespace tamberol::launcher {

// busy "A download is already running." (a second job).
core::Error download_busy_error();
// launcher_update_required "Update the launcher to play." (the configuration's minimum is above this launcher).
core::Error launcher_update_required_error();

}  // namespace tamberol::launcher
