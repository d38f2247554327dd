// The launcher's entry: --version and --help, else the data root, logging, then the desktop application, whose
// set-up hook makes the launcher, its tray, fits the window and starts the background loops.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/version.h"
#include "app/launcher/setup.h"
#include "app/loops/loops.h"
#include "app/settings/settings.h"
#include "app/shell/desktop.h"
#include "app/shell/handover/running_program.h"
#include "app/shell/logfile/logging.h"
#include "app/updater/rolled_back.h"
#include "app/updater/self_update.h"
#include "core/fsutil/data_dirs.h"
#include "core/fsutil/data_folder_lock.h"
#include "core/log/log.h"
#include "core/platform/paths.h"

// The web view composites in software only unless a build asks for WebKit's default (the window benchmark
// measures both).
#ifndef TAMBEROL_DEFAULT_COMPOSITING
#define TAMBEROL_DEFAULT_COMPOSITING 0
#endif

namespace {

using namespace tamberol;
using launcher::Launcher;

std::string usage_text() {
  std::string text =
      "Usage:\n"
      "  tamberol                start the Tamberol launcher, or show the window of the one that runs\n"
      "  tamberol --version      print the launcher's version\n"
      "  tamberol --help         print this text\n";
  if (launcher::has_dev_settings_door()) {
    text += "  tamberol --automation   let WebDriver drive the page (development builds)\n";
  }
  return text;
}

// --help (or -h) and --version are answered here, before anything else runs: they need no display and make
// no data folder, log, configuration folder or bus name. Any other argument is not the launcher's to read.
std::optional<int> answer_info_switch(int argc, char** argv) {
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    }
    if (arg == "--version") {
      version = true;
    } else if (arg != "--automation") {
      // Said before anything starts: a mistyped switch would otherwise start the launcher, or fail on a
      // missing display with nothing that names the switch.
      std::fprintf(stderr, "tamberol: unknown switch %.*s\n%s", static_cast<int>(arg.size()), arg.data(),
                   usage_text().c_str());
      return 2;
    }
  }
  if (!version) return std::nullopt;
  const std::string_view v = launcher::config::launcher_version();
  std::printf("%.*s\n", static_cast<int>(v.size()), v.data());
  return 0;
}

// TAMBEROL_ROOT exactly as set, when it is not empty.
std::optional<std::filesystem::path> root_from_environment() {
  if (auto root = core::platform::env_var("TAMBEROL_ROOT"); root && !root->empty()) return std::filesystem::path(*root);
  return std::nullopt;
}

core::Result<std::shared_ptr<Launcher>> set_up(launcher::shell::Desktop& desktop,
                                               const std::optional<std::filesystem::path>& root,
                                               const core::Result<launcher::LauncherSettings>& settings) {
  if (!settings) return std::unexpected(settings.error());
  launcher::SetupInputs inputs;
  inputs.data_root = root;
  inputs.settings = *settings;
  inputs.shell = desktop.shell();
  auto made = launcher::set_up_launcher(inputs);
  if (!made) return made;
  std::shared_ptr<Launcher> app = *made;

  launcher::SelfUpdateConfig update;
  update.feed_url = settings->update_feed;
  update.public_key = settings->update_public_key;
  update.extra_ca_file = settings->extra_ca_file;
  update.installer_dir = launcher::installer_dir_in(app->engine()->dirs.cache);
  update.installation = launcher::installation_dir();
  update.program = launcher::shell::running_program();
  auto updater = std::make_shared<launcher::LauncherSelfUpdate>(std::move(update));
  app->set_self_update(updater);
  updater->take_failed_update_notice(*app);

  if (auto tray = desktop.build_tray(app); !tray) {
    core::log::get("tamberol_launcher")->warn("no tray icon: {}", tray.error());
  }
  desktop.fit_main_window();
  launcher::start_background_loops(app, updater);
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = answer_info_switch(argc, argv)) return *answered;
  launcher::shell::DesktopOptions options;
  options.accelerated_compositing = TAMBEROL_DEFAULT_COMPOSITING != 0;
  // WebDriver control of the page and WebKit's remote inspector let any local program that starts the
  // launcher run script in its page: development builds only.
  const bool development = launcher::has_dev_settings_door();
  options.inspector_environment = development;
  bool automation_asked = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation_asked = true;
  }
  options.automation = automation_asked && development;
  const auto root = root_from_environment();
  const auto data_root = root ? root : core::default_data_root();
  // Held until the process ends, taken before the log makes anything in the folder: an uninstall never
  // removes the folder under a running launcher, and one that is removing it now is waited for.
  std::optional<core::DataFolderLock> in_use;
  if (data_root) {
    auto held = core::hold_data_folder(*data_root);
    if (!held) {
      std::fprintf(stderr, "Tamberol failed to start: %s\n", core::error_text(held.error()).c_str());
      return 1;
    }
    in_use = std::move(*held);
  }
  launcher::shell::start_logging(data_root);
  // An unusable mark would stop every launcher alike: this one runs, and the uninstall, which cannot lock
  // the mark either, finds it by the data folder it holds open.
  if (in_use && in_use->unlocked_because()) {
    core::log::get("tamberol_launcher")
        ->warn("starting without the data folder's lock: {}", core::error_text(*in_use->unlocked_because()));
  }
  if (automation_asked && !development) {
    core::log::get("tamberol_launcher")->warn("ignoring --automation: this build has no development settings");
  }

  const auto settings = launcher::launcher_settings();
  if (settings) options.file_host = settings->file_host;
  const int code = launcher::shell::run_desktop(
      options, [&](launcher::shell::Desktop& desktop) { return set_up(desktop, root, settings); });

  // Ends at once: a running job or game is neither cancelled nor waited for (a download resumes on the
  // next start).
  core::log::shared_sinks()->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
