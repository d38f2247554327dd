#include "installer/install/install.h"
#include "installer/install/versions.h"
#include "installer/modes/modes.h"
#include "installer/platform/processes.h"
#include "installer/requirements/libraries.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

std::string seconds_text(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

OsResult<StartedProgram> start_launcher(const SetupContext& context, std::string_view version) {
  const fs::path program = context.layout.version_dir(version) / kProgramName;
  auto started = StartedProgram::start(program, {}, context.layout.home, context.environment);
  if (started) {
    context.log.note("started " + program.string() + " (pid " + std::to_string(started->pid()) + ")");
  } else {
    context.log.note("could not start " + program.string() + ": " + started.error().text());
  }
  return started;
}

// Whether the launcher just started came up: it runs past the grace period, or it ended well at once (a
// second launcher hands over to one already running and ends with 0).
bool came_up(const SetupContext& context, StartedProgram& launcher, const PassiveTimings& timings) {
  auto exit = launcher.exit_within(timings.start_grace);
  if (!exit) {
    context.log.note("could not watch the new launcher: " + exit.error().text());
    return true;  // it was started; nothing says it failed
  }
  if (!*exit) {
    context.log.note("the launcher is running after " + seconds_text(timings.start_grace));
    return true;
  }
  if ((*exit)->exit_code == 0) {
    context.log.note("the launcher ended at once with exit code 0 (it handed over to a running launcher)");
    return true;
  }
  context.log.note("the launcher ended at once with " + describe_exit(**exit));
  return false;
}

// After a failure once the old launcher has ended: the version in force is started again, so that the
// player is not left without a launcher.
int restart_in_force(const SetupContext& context) {
  if (auto in_force = current_version(context.disk, context.layout)) {
    context.log.note("starting the launcher in force again, " + *in_force);
    (void)start_launcher(context, *in_force);
  }
  return kExitFailed;
}

int roll_back(const SetupContext& context, const std::optional<std::string>& previous, const PassiveTimings& timings) {
  const std::string version(context.package.version);
  if (!previous) {
    context.log.note("the launcher " + version + " did not come up and there is no earlier version to go back to");
    return kExitFailed;
  }
  context.log.note("the launcher " + version + " did not come up: going back to " + *previous);
  auto switched = switch_current(context.disk, context.layout, *previous);
  if (!switched) {
    context.log.note(switched.error().message);
  } else {
    context.log.note("current is " + *previous + " again");
  }
  if (auto started = start_launcher(context, *previous)) {
    if (!came_up(context, *started, timings)) {
      context.log.note("the launcher " + *previous + " did not come up either");
    }
  }
  if (switched) {
    context.log.note("the update to " + version + " failed; the launcher " + *previous + " is in force");
  } else {
    context.log.note("the update to " + version + " failed; current still names " + version);
  }
  return kExitFailed;
}

}  // namespace

int run_passive_update(const SetupContext& context, uint32_t launcher_pid, const PassiveTimings& timings) {
  const std::string version(context.package.version);
  const Layout& layout = context.layout;
  // Without a log the update still goes on: the launcher has been told to end and must be started again.
  if (make_dirs(context.disk, layout.root)) (void)context.log.attach_file(layout.log_file());
  context.log.note("update to the launcher " + version + " (passive), for the launcher with pid " + std::to_string(launcher_pid));

  // pid 1 (or none) means the launcher ended before this installer looked: there is nothing to wait for.
  if (launcher_pid > 1) {
    context.log.note("waiting for the launcher (pid " + std::to_string(launcher_pid) + ") to end");
    auto ended = core::platform::wait_for_process_end(launcher_pid, timings.parent_exit);
    if (!ended) {
      context.log.note("failed: could not wait for the launcher (pid " + std::to_string(launcher_pid) +
                       "): " + ended.error().text() + "; nothing was installed");
      return kExitFailed;
    }
    if (!*ended) {
      context.log.note("failed: the launcher (pid " + std::to_string(launcher_pid) + ") was still running after " +
                       seconds_text(timings.parent_exit) + "; nothing was installed");
      return kExitFailed;
    }
    context.log.note("the launcher has ended");
  }

  auto lock = lock_installation(context.disk, layout);
  if (!lock) {
    context.log.note("failed: " + lock.error().message);
    return restart_in_force(context);
  }

  if (const auto missing = missing_libraries(context.package.libraries, context.library_loadable); !missing.empty()) {
    context.log.note("failed: the launcher " + version + " needs system libraries that are missing:");
    for (const std::string& line : describe_missing_libraries(missing)) context.log.note(line);
    return restart_in_force(context);
  }

  auto installed = install_package(context);
  if (!installed) {
    context.log.note("failed: " + installed.error().message);
    return restart_in_force(context);
  }
  refresh_desktop_caches(context);

  auto started = start_launcher(context, version);
  if (!started || !came_up(context, *started, timings)) return roll_back(context, installed->previous, timings);

  remove_older_versions(context, *installed);
  context.log.note("updated to the launcher " + version);
  return 0;
}

}  // namespace tamberol::setup
