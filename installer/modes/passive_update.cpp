#include <algorithm>

#include "installer/install/desktop_integration.h"
#include "installer/install/install.h"
#include "installer/install/refused_versions.h"
#include "installer/install/versions.h"
#include "installer/modes/launcher_start.h"
#include "installer/modes/modes.h"
#include "installer/package/package_digest.h"
#include "installer/platform/running_programs.h"
#include "installer/requirements/libraries.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

// After a failure once the old launcher has ended: the version in force is started again, so that the
// player is not left without a launcher.
int restart_in_force(const SetupContext& context) {
  if (auto in_force = current_version(context.disk, context.layout)) {
    context.log.note("starting the launcher in force again, " + *in_force);
    start_launcher(context, *in_force);
  }
  return kExitFailed;
}

void note_failure(const SetupContext& context, const Status& status) {
  if (!status) context.log.note(status.error().message);
}

// The versions of this installation that a process runs from.
std::vector<std::string> running_versions(const SetupContext& context) {
  std::vector<std::string> running;
  auto names = context.disk.list_dir(context.layout.versions());
  if (!names) return running;
  for (const std::string& name : *names) {
    if (is_version_folder(context.disk, context.layout, name) &&
        !processes_running_from(context.layout.version_dir(name)).empty()) {
      running.push_back(name);
    }
  }
  return running;
}

// The previous version's menu entry and icons take the place of the new version's, whose folder goes
// unless a launcher runs from it.
void remove_new_version(const SetupContext& context, std::string_view previous) {
  const std::string version(context.package.version);
  note_failure(context, install_desktop_entry(context.disk, context.layout, previous));
  note_failure(context, install_icons(context.disk, context.layout, previous));
  refresh_desktop_caches(context);
  const fs::path folder = context.layout.version_dir(version);
  auto removed = remove_version_folder(context.disk, context.layout, version);
  if (!removed) {
    context.log.note("could not remove " + folder.string() + ": " + removed.error().text());
  } else if (*removed == FolderRemoval::removed) {
    context.log.note("removed " + folder.string());
  } else if (*removed == FolderRemoval::in_use) {
    context.log.note("kept " + folder.string() + ": a launcher runs from it");
  } else {
    context.log.note("left " + folder.string() + " alone: it is not a version folder of the installer's");
  }
}

// The new version came up (or was found running): the older versions go, and a notice of an earlier failed
// update that no launcher took is stale now.
int finish_update(const SetupContext& context, const InstallOutcome& installed) {
  remove_older_versions(context, installed);
  note_failure(context, clear_failed_update_notice(context.disk, context.layout));
  context.log.note("updated to the launcher " + std::string(context.package.version));
  return 0;
}

// The new launcher found a launcher of the session running (one the player started while this update ran)
// and handed over to it, or ended at once while one of this installation runs (a launcher that knows no word
// for it). When the running one is the new version, the update is taken; otherwise the previous version is
// in force again and the new one stays offered: it was never seen to fail. Nothing is started, the player
// has a launcher.
int leave_to_running_launcher(const SetupContext& context, const InstallOutcome& installed) {
  const std::string version(context.package.version);
  const std::vector<std::string> running = running_versions(context);
  if (std::ranges::find(running, version) != running.end()) {
    context.log.note("the launcher " + version + " runs already (started while the update ran): the update is taken");
    return finish_update(context, installed);
  }
  std::string who = "a launcher from outside this installation";
  if (!running.empty()) {
    who = "the launcher " + running.front();
    for (size_t i = 1; i < running.size(); ++i) who += ", " + running[i];
  }
  context.log.note(who + " runs (started while the update ran) and stays in charge: the update to " + version +
                   " is left to be offered again; it is not refused");
  if (!installed.previous) {
    context.log.note("the launcher " + version + " stays in force: there is no earlier version");
    return kExitLeftToRunningLauncher;
  }
  if (auto switched = switch_current(context.disk, context.layout, *installed.previous); !switched) {
    context.log.note(switched.error().message);
    context.log.note("current still names " + version);
    return kExitLeftToRunningLauncher;
  }
  context.log.note("current is " + *installed.previous + " again");
  remove_new_version(context, *installed.previous);
  return kExitLeftToRunningLauncher;
}

void refuse(const SetupContext& context, const std::string& version) {
  if (auto refused = refuse_version(context.disk, context.layout, context.log, version); refused) {
    context.log.note("the launcher " + version + " is refused from now on");
  } else {
    context.log.note("could not record " + version + " as refused: " + refused.error().message);
  }
}

int roll_back(const SetupContext& context, const std::optional<std::string>& previous, const PassiveTimings& timings) {
  const std::string version(context.package.version);
  if (!previous) {
    refuse(context, version);
    context.log.note("the launcher " + version + " did not come up and there is no earlier version to go back to");
    return kExitFailed;
  }
  context.log.note("the launcher " + version + " did not come up: going back to " + *previous);
  auto switched = switch_current(context.disk, context.layout, *previous);
  if (switched) {
    context.log.note("current is " + *previous + " again");
    remove_new_version(context, *previous);
  } else {
    // The failed version stays in force on the disk; the earlier one is started from its own folder all
    // the same, so the player has a launcher now.
    context.log.note(switched.error().message);
  }
  // Before the start: the restored launcher tells it once, as it comes up, and keeps that version out of
  // its own run; the record of refused versions below comes only after its first update check.
  note_failure(context, leave_failed_update_notice(context.disk, context.layout, version));
  const LauncherAnswer restarted = start_launcher_and_listen(context, *previous, timings.start_grace, false);
  if (restarted == LauncherAnswer::came_up || restarted == LauncherAnswer::handed_over) {
    // Only now is the failure the new version's own: where the version before fails the same way (a data
    // folder that no launcher can use, a broken desktop), refusing the new one for good would keep a good
    // version away from the player once the machine is mended.
    refuse(context, version);
  } else {
    context.log.note("the launcher " + *previous + " did not come up either: " + version +
                     " is not refused, as it failed as the version before it did, and will be offered again");
    note_failure(context, clear_failed_update_notice(context.disk, context.layout));
  }
  if (switched) {
    context.log.note("the update to " + version + " failed; the launcher " + *previous + " is in force");
  } else {
    context.log.note("the update to " + version + " failed; current still names " + version);
  }
  return kExitFailed;
}

// True once the launcher that started the update has ended. When it outlives the wait nothing is installed,
// and the launcher in force is started once it has ended after all.
bool wait_for_launcher_end(const SetupContext& context, uint32_t launcher_pid, const PassiveTimings& timings) {
  const std::string pid = std::to_string(launcher_pid);
  context.log.note("waiting for the launcher (pid " + pid + ") to end");
  auto ended = core::platform::wait_for_process_end(launcher_pid, timings.parent_exit);
  if (ended && *ended) {
    context.log.note("the launcher has ended");
    return true;
  }
  if (!ended) {
    context.log.note("failed: could not wait for the launcher (pid " + pid + "): " + ended.error().text() +
                     "; nothing was installed");
    return false;
  }
  context.log.note("failed: the launcher (pid " + pid + ") was still running after " + seconds_text(timings.parent_exit) +
                   "; nothing was installed");
  auto later = core::platform::wait_for_process_end(launcher_pid, timings.parent_linger);
  if (later && *later) {
    context.log.note("the launcher (pid " + pid + ") has ended now");
    (void)restart_in_force(context);
  } else {
    context.log.note("the launcher (pid " + pid + ") was still running after " + seconds_text(timings.parent_linger));
  }
  return false;
}

}  // namespace

int run_passive_update(const SetupContext& context, uint32_t launcher_pid, const std::optional<std::string>& expected_version,
                       const PassiveTimings& timings) {
  const std::string version(context.package.version);
  const Layout& layout = context.layout;
  // Without a log the update still goes on: the launcher has been told to end and must be started again.
  if (make_dirs(context.disk, layout.root)) (void)context.log.attach_file(layout.log_file());
  context.log.note("update to the launcher " + version + " (passive), for the launcher with pid " + std::to_string(launcher_pid));

  // pid 1 (or none) means the launcher ended before this installer looked: there is nothing to wait for.
  if (launcher_pid > 1 && !wait_for_launcher_end(context, launcher_pid, timings)) return kExitFailed;

  auto lock = lock_installation(context.disk, layout);
  if (!lock) {
    context.log.note("failed: " + lock.error().message);
    return restart_in_force(context);
  }

  if (expected_version && *expected_version != version) {
    context.log.note("failed: the launcher asked for " + *expected_version + " but this installer carries " + version +
                     "; nothing was installed");
    return restart_in_force(context);
  }
  if (is_refused(context.disk, layout, context.log, version)) {
    context.log.note("failed: the launcher " + version + " did not come up before and stays refused; nothing was installed");
    return restart_in_force(context);
  }

  if (const auto missing = missing_libraries(context.package.libraries, context.library_loadable); !missing.empty()) {
    context.log.note("failed: the launcher " + version + " needs system libraries that are missing:");
    for (const std::string& line : describe_missing_libraries(missing)) context.log.note(line);
    return restart_in_force(context);
  }

  // The launcher verified the installer's signature; this finds a package damaged since (on its disk).
  if (auto intact = check_package_intact(context.package); !intact) {
    context.log.note("failed: " + intact.error().message);
    return restart_in_force(context);
  }
  auto installed = install_package(context);
  if (!installed) {
    context.log.note("failed: " + installed.error().message);
    return restart_in_force(context);
  }
  refresh_desktop_caches(context);

  switch (start_launcher_and_listen(context, version, timings.start_grace, true)) {
    case LauncherAnswer::came_up: return finish_update(context, *installed);
    case LauncherAnswer::handed_over: return leave_to_running_launcher(context, *installed);
    case LauncherAnswer::ended:
      if (!running_versions(context).empty()) return leave_to_running_launcher(context, *installed);
      break;
    case LauncherAnswer::failed: break;
  }
  return roll_back(context, installed->previous, timings);
}

}  // namespace tamberol::setup
