#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/launcher/launcher.h"
#include "app/launcher/shell.h"
#include "core/errors/error.h"

namespace tamberol::launcher::shell {

struct DesktopOptions {
  // Lets WebKitWebDriver drive the window (never on unless asked for on the command line, and only in
  // builds with the development settings).
  bool automation = false;
  // Keeps WebKit's remote inspector variables (WEBKIT_INSPECTOR_SERVER and its kin) in the environment;
  // without it they are removed before the web view exists, so nothing serves the page for inspection.
  bool inspector_environment = false;
  // On: WebKit's default compositing; off: hardware acceleration never (software only).
  bool accelerated_compositing = false;
  // The https origin of the operators' file host, the one remote image source the page may use.
  std::string file_host;
};

// The desktop as the set-up hook sees it, on the main thread, once the hidden main window exists.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual std::shared_ptr<Shell> shell() = 0;
  // The tray icon with its menu; an error when it cannot be built or no tray host is on the session bus.
  virtual ShellResult build_tray(const std::shared_ptr<Launcher>& launcher) = 0;
  // Fits the hidden main window to its monitor's work area.
  virtual void fit_main_window() = 0;
};

// Set-up: gives the running launcher, or the error that ends the program.
using SetupHook = std::function<core::Result<std::shared_ptr<Launcher>>(Desktop&)>;

// Runs the application on the calling (main) thread until it ends and gives the exit code: in the first
// instance it creates the hidden window, runs the hook once and then the event loop; a second start only
// asks the first to show its window and gives 0. A failed hook gives 1 after "Tamberol failed to start: …"
// on standard error.
int run_desktop(const DesktopOptions& options, SetupHook setup);

}  // namespace tamberol::launcher::shell
