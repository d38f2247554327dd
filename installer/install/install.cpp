#include "installer/install/install.h"

#include "core/platform/lock.h"
#include "installer/install/installed_copy.h"
#include "installer/install/stage.h"
#include "installer/install/versions.h"
#include "installer/platform/processes.h"
#include "installer/platform/program_search.h"
#include "installer/platform/running_programs.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kToolTimeLimit{30};

void run_tool(const SetupContext& context, std::string_view name, const std::vector<std::string>& args) {
  auto program = find_program(name, path_value_of(context.environment));
  if (!program) {
    context.log.note(std::string(name) + " is not installed: skipped");
    return;
  }
  auto started = StartedProgram::start(*program, args, "/", context.environment);
  if (!started) {
    context.log.note("could not start " + program->string() + ": " + started.error().text());
    return;
  }
  auto exit = started->exit_within(kToolTimeLimit);
  if (!exit) {
    context.log.note("could not wait for " + program->string() + ": " + exit.error().text());
  } else if (!*exit) {
    context.log.note(program->string() + " is still running; not waiting for it");
  } else if ((*exit)->exit_code != 0) {
    context.log.note(program->string() + " ended with " + describe_exit(**exit));
  } else {
    context.log.note("ran " + program->string());
  }
}

// After a failure once `current` names the new version: the version in force before is in force again
// with its command, menu entry and icons, or, when there was none, the desktop is told of nothing and
// `current` goes. Each step is taken in the order that leaves no menu entry naming a missing program,
// should the process be killed on the way.
void put_back(const SetupContext& context, const std::optional<std::string>& before) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  const std::string version(context.package.version);
  if (before == version) return;  // the same version again: its new files stay in force
  if (before) {
    if (auto switched = switch_current(disk, layout, *before); !switched) {
      context.log.note("could not put " + *before + " back in force: " + switched.error().message);
      return;
    }
    if (auto integrated = integrate_with_desktop(disk, layout, *before); !integrated) {
      context.log.note("could not write the menu entry and icons of " + *before + " again: " + integrated.error().message);
    }
  } else {
    (void)take_back_desktop_integration(disk, layout);
    if (auto removed = disk.remove_all(layout.current()); !removed) {
      context.log.note("could not remove " + layout.current().string() + ": " + removed.error().text());
      return;
    }
    (void)disk.sync_dir(layout.root);
  }
  context.log.note("put back what was in force before " + version);
}

// After a failure once the version's folder is in place: a folder that this run placed goes again, and on
// a first install any folder of the version, so that nothing is left of it (one from an interrupted run
// would otherwise stay for good, as nothing names it). A folder that `current` still names, one that was
// there beside a version in force, and one a launcher runs from stay.
void discard_version_folder(const SetupContext& context, const std::optional<std::string>& before, bool was_there) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  const std::string version(context.package.version);
  if (current_version(disk, layout) == version || (before && was_there)) return;
  const fs::path folder = layout.version_dir(version);
  auto removed = remove_version_folder(disk, layout, version);
  if (!removed) {
    context.log.note("could not remove " + folder.string() + ": " + removed.error().text());
    return;
  }
  if (*removed == FolderRemoval::in_use) {
    context.log.note("left " + folder.string() + " in place: a launcher runs from it");
    return;
  }
  if (!before) (void)disk.remove_empty_dir(layout.versions());
  (void)disk.sync_dir(layout.root);
}

// The version's folder as the package has it: a folder of the version that is there with every file as
// packed is kept as it is (true), else the package is unpacked and placed (false), over a folder that
// differs only while no launcher runs from it: its program would be taken from under it.
Result<bool> put_version_in_place(const SetupContext& context) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  const std::string version(context.package.version);
  const fs::path folder = layout.version_dir(version);
  if (is_version_folder(disk, layout, version)) {
    auto difference = how_installed_copy_differs(disk, context.package.archive, folder);
    if (!difference) return std::unexpected(difference.error());
    if (!*difference) {
      context.log.note(folder.string() + " holds every file of the package: it is kept as it is");
      return true;
    }
    context.log.note(folder.string() + " is damaged: " + **difference);
    if (!processes_running_from(folder).empty()) {
      return fail("The launcher " + version + " in " + folder.string() + " is damaged (" + **difference +
                  ") and is running, so it cannot be replaced now. Close the Tamberol launcher first.");
    }
  }
  context.log.note("unpacking " + version + " into " + layout.incoming().string());
  if (auto staged = stage_package(disk, context.package.archive, layout.incoming()); !staged) {
    (void)disk.remove_all(layout.incoming());
    return std::unexpected(staged.error());
  }
  if (auto placed = place_version(disk, layout, version); !placed) {
    (void)disk.remove_all(layout.incoming());
    return std::unexpected(placed.error());
  }
  context.log.note("placed " + folder.string());
  return false;
}

}  // namespace

Result<core::platform::File> lock_installation(Disk& disk, const Layout& layout) {
  if (auto r = make_dirs(disk, layout.root); !r) return os_failure("create the folder", layout.root, r.error());
  auto lock = core::platform::try_lock_exclusive_regular(layout.lock_file());
  if (!lock && lock.error().kind == core::platform::OsErrorKind::invalid_input) {
    return fail(layout.lock_file().string() +
                " is not a regular file (a link, a FIFO or a device): remove it and run the installer again");
  }
  if (!lock) return os_failure("lock", layout.lock_file(), lock.error());
  if (!*lock) return fail("Another Tamberol installer is running: try again when it has finished");
  return std::move(**lock);
}

void remove_leftovers(Disk& disk, const Layout& layout) {
  (void)disk.remove_all(layout.incoming());
  (void)disk.remove_all(partial_name_of(layout.current()));
  (void)disk.remove_all(partial_name_of(layout.desktop_file));
  (void)disk.remove_all(partial_name_of(layout.bin_link));
  if (auto sizes = disk.list_dir(layout.icon_theme)) {
    for (const std::string& size : *sizes) {
      const fs::path partial = partial_name_of(layout.icon_theme / size / "apps" / layout.icon_file_name());
      if (reached_without_links(disk, layout.icon_theme, partial)) (void)disk.remove_all(partial);
    }
  }
}

Result<InstallOutcome> install_package(const SetupContext& context) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  const std::string version(context.package.version);
  remove_leftovers(disk, layout);

  InstallOutcome outcome;
  const std::optional<std::string> before = current_version(disk, layout);
  if (before && *before != version) outcome.previous = before;
  const bool version_was_there = disk.exists(layout.version_dir(version));
  const auto failed = [&](Failure failure) -> Result<InstallOutcome> {
    discard_version_folder(context, before, version_was_there);
    return std::unexpected(std::move(failure));
  };

  auto kept = put_version_in_place(context);
  if (!kept) return failed(std::move(kept.error()));
  outcome.already_installed = *kept && before == version;
  if (!outcome.already_installed) {
    if (auto switched = switch_current(disk, layout, version); !switched) return failed(std::move(switched.error()));
    context.log.note("current is now " + version + (outcome.previous ? " (was " + *outcome.previous + ")" : ""));
  }

  // Only now does the desktop learn of the version: its entry and command name a complete program.
  auto bin = integrate_with_desktop(disk, layout, version);
  if (!bin) {
    put_back(context, before);
    return failed(std::move(bin.error()));
  }
  outcome.bin_link = bin->state;
  outcome.bin_link_failure = std::move(bin->failure);
  if (outcome.bin_link == BinLinkState::not_made) {
    context.log.note("the command " + layout.bin_link.string() + " was not made: " + outcome.bin_link_failure);
  }
  return outcome;
}

void remove_older_versions(const SetupContext& context, const InstallOutcome& outcome) {
  if (!outcome.previous) return;
  remove_other_versions(context.disk, context.layout, {std::string(context.package.version), *outcome.previous},
                        [&](std::string_view text) { context.log.note(text); });
}

void refresh_desktop_caches(const SetupContext& context) {
  const Layout& layout = context.layout;
  if (context.disk.is_dir(layout.desktop_file.parent_path())) {
    run_tool(context, "update-desktop-database", {"-q", layout.desktop_file.parent_path().string()});
  }
  if (context.disk.is_dir(layout.icon_theme)) {
    // -t: the user's hicolor folder has no index.theme of its own.
    run_tool(context, "gtk-update-icon-cache", {"-q", "-t", "-f", layout.icon_theme.string()});
  }
}

}  // namespace tamberol::setup
