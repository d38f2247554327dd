#include <algorithm>

#include "installer/install/install.h"
#include "installer/install/versions.h"
#include "installer/modes/modes.h"
#include "installer/platform/program_search.h"
#include "installer/requirements/libraries.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

bool on_path(const core::platform::Environment& environment, const fs::path& dir) {
  const auto folders = path_folders(path_value_of(environment));
  return std::ranges::find(folders, dir.lexically_normal()) != folders.end();
}

void say_what_it_installs(const SetupContext& context) {
  const Layout& layout = context.layout;
  const std::string version(context.package.version);
  context.log.say("Tamberol launcher " + version + " setup");
  context.log.say("This installs the launcher for you alone:");
  context.log.say("  the launcher     " + layout.version_dir(version).string() + " (in force through " +
                  layout.current().string() + ")");
  context.log.say("  the command      " + layout.bin_link.string());
  context.log.say("  the menu entry   " + layout.desktop_file.string());
  context.log.say("  the icons        " + layout.icon_theme.string());
  context.log.say("Your installed games, accounts and logs stay in " + layout.launcher_data.string() +
                  "; the installer does not touch them.");
}

void say_how_to_start(const SetupContext& context, const InstallOutcome& outcome) {
  const Layout& layout = context.layout;
  context.log.say("Start it from your desktop's applications menu (Tamberol), or with:");
  if (outcome.bin_link == BinLinkState::left_alone) {
    context.log.say("  " + layout.current_program().string());
    context.log.say("(" + layout.bin_link.string() + " was there already and is not the installer's: it was left alone.)");
    return;
  }
  if (on_path(context.environment, layout.bin_link.parent_path())) {
    context.log.say("  tamberol");
  } else {
    context.log.say("  " + layout.bin_link.string());
  }
}

}  // namespace

int run_person_install(const SetupContext& context) {
  const std::string version(context.package.version);
  say_what_it_installs(context);

  const auto missing = missing_libraries(context.package.libraries, context.library_loadable);
  if (!missing.empty()) {
    context.log.say("The launcher needs these system libraries, which are missing:");
    for (const std::string& line : describe_missing_libraries(missing)) context.log.say(line);
    context.log.say("Nothing was installed.");
    return kExitMissingLibraries;
  }

  auto lock = lock_installation(context.disk, context.layout);
  if (lock) (void)context.log.attach_file(context.layout.log_file());
  Result<InstallOutcome> installed = lock ? install_package(context) : std::unexpected(lock.error());
  if (!installed) {
    context.log.say("Installation failed: " + installed.error().message);
    if (auto in_force = current_version(context.disk, context.layout)) {
      context.log.say("The launcher " + *in_force + " stays installed and in force.");
    } else {
      context.log.say("Nothing was installed.");
    }
    return kExitFailed;
  }

  refresh_desktop_caches(context);
  remove_older_versions(context, *installed);

  context.log.say("Installed the Tamberol launcher " + version + "." +
                  (installed->previous ? " The version before, " + *installed->previous + ", is kept." : ""));
  say_how_to_start(context, *installed);
  return 0;
}

}  // namespace tamberol::setup
