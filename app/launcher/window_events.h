#pragma once

#include <memory>
#include <string_view>

#include "app/launcher/launcher.h"

namespace tamberol::launcher {

// What the desktop does with a close request of the main window.
enum class CloseChoice {
  allow,     // nothing runs: the window closes
  hide,      // a job or a game runs and there is a tray: the window goes to the tray
  minimize,  // a job or a game runs and there is no tray
};

// The launcher is not closed from its window while it downloads, updates or repairs, or while a game it
// knows of runs.
CloseChoice on_close_requested(Launcher& launcher);

// Gaining the focus wakes the status loop; losing it does nothing.
void on_focus_changed(Launcher& launcher, bool focused);

// The tray menu's items "open", "play" and "quit"; any other id does nothing. Play runs on a thread of its
// own; quit ends the application at once with exit code 0, whatever runs.
void on_tray_menu_item(const std::shared_ptr<Launcher>& launcher, std::string_view id);

// A second start of the launcher shows the running one's window.
void on_second_instance(Launcher& launcher);

}  // namespace tamberol::launcher
