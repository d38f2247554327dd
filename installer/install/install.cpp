#include "installer/install/install.h"

#include "core/platform/lock.h"
#include "installer/install/stage.h"
#include "installer/install/versions.h"
#include "installer/platform/processes.h"
#include "installer/platform/program_search.h"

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

}  // namespace

Result<core::platform::File> lock_installation(Disk& disk, const Layout& layout) {
  if (auto r = make_dirs(disk, layout.root); !r) return os_failure("create the folder", layout.root, r.error());
  auto lock = core::platform::try_lock_exclusive(layout.lock_file());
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
      (void)disk.remove_all(partial_name_of(layout.icon_theme / size / "apps" / layout.icon_file_name()));
    }
  }
}

Result<InstallOutcome> install_package(const SetupContext& context) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  const std::string version(context.package.version);
  remove_leftovers(disk, layout);

  context.log.note("unpacking " + version + " into " + layout.incoming().string());
  if (auto staged = stage_package(disk, context.package.archive, layout.incoming()); !staged) {
    (void)disk.remove_all(layout.incoming());
    return std::unexpected(staged.error());
  }
  SETUP_TRY_VOID(place_version(disk, layout, version));
  context.log.note("placed " + layout.version_dir(version).string());

  SETUP_TRY_VOID(install_desktop_entry(disk, layout, version));
  SETUP_TRY_VOID(install_icons(disk, layout, version));
  auto bin = install_bin_link(disk, layout);
  if (!bin) return std::unexpected(bin.error());

  InstallOutcome outcome;
  outcome.bin_link = *bin;
  if (auto before = current_version(disk, layout); before && *before != version) outcome.previous = before;
  SETUP_TRY_VOID(switch_current(disk, layout, version));
  context.log.note("current is now " + version + (outcome.previous ? " (was " + *outcome.previous + ")" : ""));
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
