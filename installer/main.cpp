// The installer's entry: which mode, for which user, with the release it carries.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/update_handover.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "installer/cli/options.h"
#include "installer/context.h"
#include "installer/modes/modes.h"
#include "installer/platform/library_probe.h"
#include "installer/platform/processes.h"
#include "installer/platform/real_disk.h"

using namespace tamberol;

// Help and version are answered before the environment is read, so they work even without HOME.
// The other modes need the layout, and the context built from it is what they run on.
int main(int argc, char** argv) {
  // First of all: the launcher that starts an update ends right after, and then this names another process.
  const uint32_t parent = core::platform::parent_process_id();

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::string_view program_name = launcher::config::kInstallerProgramName;
  auto options = setup::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "%s\n%s", options.error().message.c_str(), setup::usage_text(program_name).c_str());
    return setup::kExitUsage;
  }
  if (options->mode == setup::Mode::help) {
    std::fputs(setup::usage_text(program_name).c_str(), stdout);
    return 0;
  }
  if (options->mode == setup::Mode::version) {
    // A string_view need not end in a null character, so its length is passed along.
    std::printf("%.*s\n", static_cast<int>(setup::packaged_release().version.size()), setup::packaged_release().version.data());
    return 0;
  }
  // Worked out for every mode, but a failure counts only in passive mode, the one that uses the
  // value. The check below is what allows *waited_for to be read in the switch.
  auto waited_for = setup::launcher_to_wait_for(core::platform::env_var(launcher::config::kLauncherPidVariable), parent,
                                              core::platform::max_process_id());
  if (!waited_for && options->mode == setup::Mode::passive) {
    std::fprintf(stderr, "%s\n", waited_for.error().message.c_str());
    return setup::kExitUsage;
  }

  auto layout = setup::layout_from([](const char* name) { return core::platform::env_var(name); });
  // Without a layout there is no path for a log file either, so stderr is the only place left to
  // tell this, in passive mode too.
  if (!layout) {
    std::fprintf(stderr, "%s\n", layout.error().message.c_str());
    return setup::kExitFailed;
  }
  setup::RealDisk disk;
  // In passive mode the log gets false: say() then skips stdout and writes to the log alone.
  setup::SetupLog log(options->mode != setup::Mode::passive);
  const setup::SetupContext context{disk, *layout, setup::packaged_release(), log,
                                    core::platform::current_environment(), setup::library_loadable};
  switch (options->mode) {
    case setup::Mode::passive:
      return setup::run_passive_update(context, *waited_for, options->expected_version, setup::PassiveTimings{});
    case setup::Mode::uninstall: return setup::run_uninstall(context, options->remove_data);
    case setup::Mode::install:
    // Help and version have returned above; they stand here so that the switch covers them.
    case setup::Mode::help:
    case setup::Mode::version: break;
  }
  return setup::run_person_install(context, options->allow_downgrade);
}
