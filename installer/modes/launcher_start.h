#pragma once

#include <chrono>
#include <string_view>

#include "core/platform/process.h"
#include "installer/context.h"

// Starting an installed launcher from its version folder, with the installer's own variables taken out of
// the environment it passes on (the launcher hands its environment to the games it starts).
namespace tamberol::setup {

// The environment without the variables through which a launcher spoke to this installer.
core::platform::Environment environment_for_launcher(const core::platform::Environment& environment);

// Starts it and leaves it running, watched by no one.
void start_launcher(const SetupContext& context, std::string_view version);

// Starts it and waits at most `grace` for the word that its window is shown. It came up only with the
// word; ending before it, whatever the exit code, or staying silent is a failure, and a silent launcher is
// ended (with what it started) when `end_if_silent`.
bool start_launcher_and_wait_until_up(const SetupContext& context, std::string_view version,
                                      std::chrono::milliseconds grace, bool end_if_silent);

}  // namespace tamberol::setup
