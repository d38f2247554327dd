/*
 * Answers window, focus, tray and second-start events by reading the launcher's state or passing
 * the request to its shell, status notifier or threads.
 */
#include "app/launcher/window_events.h"

#include "app/launcher/launch_flow.h"

namespace tamberol::launcher {

CloseChoice on_close_requested(Launcher& launcher) {
  const bool job = launcher.with_lock([](LauncherState& s) { return s.task.has_value(); });
  // Closing is allowed only with neither a job nor a running game; the registry is asked after the
  // state lock is released.
  if (!job && launcher.engine()->instance_registry->has_no_running_instances()) return CloseChoice::allow;
  return launcher.has_tray() ? CloseChoice::hide : CloseChoice::minimize;
}

void on_focus_changed(Launcher& launcher, bool focused) {
  if (focused) launcher.status_notify.notify_one();
}

void on_tray_menu_item(const std::shared_ptr<Launcher>& launcher, std::string_view id) {
  if (id == "open") {
    launcher->shell().show_main_window();
  } else if (id == "play") {
    // The captured shared pointer keeps the launcher alive while the thread's work runs.
    launcher->spawn("tray-play", [launcher](std::stop_token) { play_from_tray(launcher); });
  } else if (id == "quit") {
    launcher->shell().exit(0);
  }
}

void on_second_instance(Launcher& launcher) { launcher.shell().show_main_window(); }

}  // namespace tamberol::launcher
