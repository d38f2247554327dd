#pragma once

#include <string>
#include <string_view>

#include "app/launcher/errors.h"
#include "core/errors/error.h"
#include "core/install/manifest_download.h"

namespace tamberol::launcher {

// not_installed "The game is not installed yet." (repair with nothing installed).
using core::not_installed_error;
// unknown_channel "Unknown channel {}." (a channel the launcher does not offer).
core::Error unknown_channel_error(std::string_view channel);
// busy "Wait for the current download to finish or pause it first." (a channel switch during a job).
core::Error channel_busy_error();
// open_failed "Could not open that." with the opener's words.
core::Error open_failed_error(std::string details);
// invalid_url "That link is not valid." with the parser's words.
core::Error invalid_url_error(std::string details);
// invalid_url "Only https links can be opened."
core::Error https_only_error();
// auth_disabled "Sign-in is not available right now."
core::Error auth_disabled_error();
// busy "The launcher is still busy with earlier requests. Try again in a moment." (every worker and waiting
// place of the command is taken).
core::Error commands_busy_error(std::string_view command);
// What a command is answered when its lane has no place left: launcher_update_busy for the installation of the
// launcher's update, commands_busy_error for the others.
core::Error lane_full_error(std::string_view command);

}  // namespace tamberol::launcher
