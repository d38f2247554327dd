/*
 * Runs an installation for one user from start to finish, reporting each stage through the
 * context's log. Checks that need no lock come first: the package's integrity, then the system
 * libraries. The installation lock is taken next, and under it the version in force is compared
 * with the package's before install_package runs. The outcome it returns then drives the cleanup
 * of older versions and the closing messages, including which start command the player is shown.
 */
#include <algorithm>
#include <string_view>

#include "core/semver/semver.h"
#include "installer/install/install.h"
#include "installer/install/versions.h"
#include "installer/log/shell_word.h"
#include "installer/modes/modes.h"
#include "installer/package/package_digest.h"
#include "installer/platform/program_search.h"
#include "installer/requirements/libraries.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

// Compares paths as text, without resolving symlinks: a folder listed in the path under another
// name counts as absent. The player is then shown the command's full path, which works either way.
bool on_path(const core::platform::Environment& environment, const fs::path& dir) {
  const auto folders = path_folders(path_value_of(environment));
  return std::ranges::find(folders, dir.lexically_normal()) != folders.end();
}

void say_what_it_installs(const SetupContext& context) {
  const Layout& layout = context.layout;
  const std::string version(context.package.version);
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
  // In this case and the next the command is not the installer's link, so the program's own path
  // is shown instead.
  if (outcome.bin_link == BinLinkState::left_alone) {
    context.log.say("  " + layout.current_program().string());
    context.log.say("(" + layout.bin_link.string() + " was there already and is not the installer's: it was left alone.)");
    return;
  }
  if (outcome.bin_link == BinLinkState::not_made) {
    context.log.say("  " + layout.current_program().string());
    context.log.say("The command " + layout.bin_link.string() +
                    " could not be made, so the launcher is installed without it: " + outcome.bin_link_failure + ".");
    context.log.say("To get the command, run the installer again once that is fixed, or make it yourself:");
    context.log.say("  ln -s " + shell_word(layout.current_program()) + " " + shell_word(layout.bin_link));
    return;
  }
  // The short name is offered only if the shell would search the link's folder.
  if (on_path(context.environment, layout.bin_link.parent_path())) {
    context.log.say("  tamberol");
  } else {
    context.log.say("  " + layout.bin_link.string());
  }
}

// The version in force when it is newer than the package's.
std::optional<std::string> newer_in_force(const SetupContext& context) {
  auto in_force = current_version(context.disk, context.layout);
  if (!in_force) return std::nullopt;
  auto installed = core::parse_semver(*in_force);
  auto packaged = core::parse_semver(context.package.version);
  // With 1.4.0 in force and 1.3.2 packaged, 1.4.0 is returned. Equal versions give nothing, so a
  // repeated run goes on to install_package; so does a version that does not parse, on either
  // side.
  if (!installed || !packaged || *installed <= *packaged) return std::nullopt;
  return in_force;
}

}  // namespace

int run_person_install(const SetupContext& context, bool allow_downgrade) {
  const std::string version(context.package.version);
  context.log.say("Tamberol launcher " + version + " setup");
  // Before anything is written: a damaged package would install a launcher that is not the one built.
  if (auto intact = check_package_intact(context.package); !intact) {
    context.log.say(intact.error().message);
    return kExitFailed;
  }
  say_what_it_installs(context);

  // Still before the lock, so a refusal here leaves the installation folder alone.
  const auto missing = missing_libraries(context.package.libraries, context.library_loadable);
  if (!missing.empty()) {
    context.log.say("The launcher needs these system libraries, which are missing:");
    for (const std::string& line : describe_missing_libraries(missing)) context.log.say(line);
    context.log.say("Nothing was installed.");
    return kExitMissingLibraries;
  }

  // Held until the function returns, so the version check, the install and the removal of older
  // versions form one step to other installers.
  auto lock = lock_installation(context.disk, context.layout);
  // The log file is attached only under the lock, and failing to attach it does not stop the
  // install.
  if (lock) (void)context.log.attach_file(context.layout.log_file());
  if (auto newer = lock ? newer_in_force(context) : std::nullopt; newer && !allow_downgrade) {
    context.log.say("The launcher " + *newer + " is installed, which is newer than the " + version +
                    " this installer carries. Nothing was changed. To go back to " + version +
                    ", run the installer again with --allow-downgrade.");
    return kExitFailed;
  }
  // A failed lock becomes a failed install here, so both share the report below.
  Result<InstallOutcome> installed = lock ? install_package(context) : std::unexpected(lock.error());
  if (!installed) {
    context.log.say("Installation failed: " + installed.error().message);
    // Read afresh from the disk, so the message tells what is in force after the failure.
    if (auto in_force = current_version(context.disk, context.layout)) {
      context.log.say("The launcher " + *in_force + " stays installed and in force.");
    } else {
      context.log.say("Nothing was installed.");
    }
    return kExitFailed;
  }

  refresh_desktop_caches(context);
  // Reached only after a successful install, so a failed one never costs the player an older
  // version.
  remove_older_versions(context, *installed);

  if (installed->already_installed) {
    context.log.say("The Tamberol launcher " + version + " is already installed, with every file as this installer has it: "
                    "it was left as it is.");
  } else {
    context.log.say("Installed the Tamberol launcher " + version + "." +
                    (installed->previous ? " The version before, " + *installed->previous + ", is kept." : ""));
  }
  say_how_to_start(context, *installed);
  return 0;
}

}  // namespace tamberol::setup
