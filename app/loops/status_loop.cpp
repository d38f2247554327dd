/*
 * Polls the server status while the main window can be seen. A hidden or minimised window skips
 * the fetch but not the wait, so the loop looks again after each interval or notification.
 */
#include "app/loops/loops.h"
#include "core/log/log.h"
#include "core/remote/fetch_status.h"

namespace tamberol::launcher {
namespace {

bool window_shown(Launcher& launcher) {
  // No main window counts as not shown.
  const std::optional<WindowFacts> window = launcher.shell().main_window();
  return window && window->visible && !window->minimized;
}

}  // namespace

void run_status_loop(Launcher& launcher, std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (window_shown(launcher)) {
      if (auto fetched = core::fetch_server_status(launcher, launcher.remote(), false, stop); !fetched) {
        core::log::get("tamberol_launcher::launcher")->debug("server status: {}", core::error_text(fetched.error()));
      }
    }
    // A failed fetch waits the same interval as a good one; there is no back-off here.
    if (launcher.clock().wait_for(launcher.status_notify, kStatusPollInterval, stop) ==
        LauncherClock::WaitResult::cancelled) {
      return;
    }
  }
}

}  // namespace tamberol::launcher
