/*
 * Builds the errors that page commands answer with, each pairing a kind and a short code with a
 * sentence for the player and optional details. Some share a code: busy and invalid_url each cover
 * two cases here, so the message and not the code tells them apart. lane_full_error picks between
 * two errors by the command's name.
 */
#include "app/commands/command_errors.h"

#include <fmt/format.h>

namespace tamberol::launcher {

using core::Error;
using core::ErrorKind;

Error unknown_channel_error(std::string_view channel) {
  return Error{ErrorKind::invalid_data, "unknown_channel", fmt::format("Unknown channel {}.", channel), "", false};
}

Error channel_busy_error() {
  return Error{ErrorKind::busy, "busy", "Wait for the current download to finish or pause it first.", "", false};
}

// The opener's words go into the details, so the player's sentence stays the same whatever went
// wrong.
Error open_failed_error(std::string details) {
  return Error{ErrorKind::io, "open_failed", "Could not open that.", std::move(details), false};
}

Error invalid_url_error(std::string details) {
  return Error{ErrorKind::invalid_data, "invalid_url", "That link is not valid.", std::move(details), false};
}

Error https_only_error() {
  return Error{ErrorKind::invalid_data, "invalid_url", "Only https links can be opened.", "", false};
}

Error auth_disabled_error() {
  return Error{ErrorKind::auth, "auth_disabled", "Sign-in is not available right now.", "", false};
}

// The command's name appears only in the details. This is the one error built here whose last
// field is true.
Error commands_busy_error(std::string_view command) {
  return Error{ErrorKind::busy, "busy", "The launcher is still busy with earlier requests. Try again in a moment.",
               fmt::format("{}: every worker and waiting place is taken", command), true};
}

Error lane_full_error(std::string_view command) {
  // The update's lane has room for one installation: a second press of "Restart to update" meets the first.
  if (command == "launcher_update_install") return launcher_update_busy_error();
  return commands_busy_error(command);
}

}  // namespace tamberol::launcher
