#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "installer/context.h"

// The installer's three ways to run. Each returns the process's exit code.
namespace tamberol::setup {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMissingLibraries = 3;
// A passive update that found a launcher running when the new one started (the player started one while
// the update ran) and left that one in charge: nothing failed and nothing is refused, the version in force
// is the one that runs (or the one before the update), and the update is offered again.
inline constexpr int kExitLeftToRunningLauncher = 4;

// A person at a terminal (or a script): says what it installs and where, checks its package and the
// system libraries, installs and says how to start the launcher. A newer version in force is replaced only
// with allow_downgrade.
int run_person_install(const SetupContext& context, bool allow_downgrade);

struct PassiveTimings {
  // How long the launcher that started the update may take to end before nothing is installed.
  std::chrono::milliseconds parent_exit{std::chrono::seconds(30)};
  // How long it is waited for after that, to start the launcher in force once it has ended.
  std::chrono::milliseconds parent_linger{std::chrono::hours(4)};
  // A started launcher that has not said within this time that its window is shown did not come up.
  std::chrono::milliseconds start_grace{std::chrono::seconds(30)};
};

// The launcher's updater: waits for that launcher (launcher_pid) to end, installs (only the version it
// asked for, when it names one, and never a refused one), starts the new launcher and goes back to the
// previous version when that one does not come up. A new launcher that hands over to a launcher already
// running is no failure: the update is taken when the running one is the new version, and otherwise left
// for later. Tells only its log, and the restored launcher.
int run_passive_update(const SetupContext& context, uint32_t launcher_pid, const std::optional<std::string>& expected_version,
                       const PassiveTimings& timings);

// Removes what the installer installed, unless a launcher runs from it; with remove_data also the
// launcher's entries of its data folder (only of a folder that is the launcher's, and nothing at all while
// a game or any launcher runs on it), its sign-ins in the keyring and what its window stored.
int run_uninstall(const SetupContext& context, bool remove_data);

}  // namespace tamberol::setup
