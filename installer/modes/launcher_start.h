#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/platform/process.h"
#include "installer/context.h"

// Starting an installed launcher from its version folder, with the installer's own variables taken out of
// the environment it passes on (the launcher hands its environment to the games it starts).
namespace tamberol::setup {

// The environment without the variables through which a launcher spoke to this installer.
core::platform::Environment environment_for_launcher(const core::platform::Environment& environment);

// A wait as the log tells it: "30 s".
std::string seconds_text(std::chrono::milliseconds d);

// Starts it and leaves it running, watched by no one.
void start_launcher(const SetupContext& context, std::string_view version);

// What a launcher started with the channel answered on it.
enum class LauncherAnswer {
  came_up,      // its window is shown
  handed_over,  // another launcher of the session ran, and shows its window now; this one has ended
  ended,        // it ended before it said anything
  failed,       // silence for the whole grace, other bytes than a word, or a channel that could not be read
};

// Starts it and waits at most `grace` for its word: that its window is shown, or that it handed over to a
// launcher that was running already. Only the first means that it came up. A launcher that is still
// running when it has failed (silent, or saying something else) is ended, with what it started, when
// `end_if_failed`.
LauncherAnswer start_launcher_and_listen(const SetupContext& context, std::string_view version,
                                         std::chrono::milliseconds grace, bool end_if_failed);

}  // namespace tamberol::setup
