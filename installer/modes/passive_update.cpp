#include "installer/install/desktop_integration.h"
#include "installer/install/install.h"
#include "installer/install/refused_versions.h"
#include "installer/install/versions.h"
#include "installer/modes/launcher_start.h"
#include "installer/modes/modes.h"
#include "installer/package/package_digest.h"
#include "installer/requirements/libraries.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

std::string seconds_text(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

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

// The previous version's menu entry and icons take the place of the failed version's, whose folder goes.
void remove_failed_version(const SetupContext& context, std::string_view failed, std::string_view previous) {
  note_failure(context, install_desktop_entry(context.disk, context.layout, previous));
  note_failure(context, install_icons(context.disk, context.layout, previous));
  refresh_desktop_caches(context);
  const fs::path folder = context.layout.version_dir(failed);
  auto removed = remove_version_folder(context.disk, context.layout, failed);
  if (!removed) {
    context.log.note("could not remove " + folder.string() + ": " + removed.error().text());
  } else if (*removed) {
    context.log.note("removed " + folder.string());
  } else {
    context.log.note("left " + folder.string() + " alone: it is not a version folder of the installer's");
  }
}

int roll_back(const SetupContext& context, const std::optional<std::string>& previous, const PassiveTimings& timings) {
  const std::string version(context.package.version);
  // Refused first: whatever happens next, the updater must not offer this version again.
  if (auto refused = refuse_version(context.disk, context.layout, version); refused) {
    context.log.note("the launcher " + version + " is refused from now on");
  } else {
    context.log.note("could not record " + version + " as refused: " + refused.error().message);
  }
  if (!previous) {
    context.log.note("the launcher " + version + " did not come up and there is no earlier version to go back to");
    return kExitFailed;
  }
  context.log.note("the launcher " + version + " did not come up: going back to " + *previous);
  auto switched = switch_current(context.disk, context.layout, *previous);
  if (switched) {
    context.log.note("current is " + *previous + " again");
    remove_failed_version(context, version, *previous);
  } else {
    // The failed version stays in force on the disk; the earlier one is started from its own folder all
    // the same, so the player has a launcher now.
    context.log.note(switched.error().message);
  }
  note_failure(context, leave_failed_update_notice(context.disk, context.layout, version));
  if (!start_launcher_and_wait_until_up(context, *previous, timings.start_grace, false)) {
    context.log.note("the launcher " + *previous + " did not come up either");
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
  if (is_refused(context.disk, layout, version)) {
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

  if (!start_launcher_and_wait_until_up(context, version, timings.start_grace, true)) {
    return roll_back(context, installed->previous, timings);
  }
  remove_older_versions(context, *installed);
  context.log.note("updated to the launcher " + version);
  return 0;
}

}  // namespace tamberol::setup
