#pragma once

#include <chrono>
#include <cstdint>

#include "installer/context.h"

// The installer's three ways to run. Each returns the process's exit code.
namespace tamberol::setup {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMissingLibraries = 3;

// A person at a terminal (or a script): says what it installs and where, checks the system libraries,
// installs and says how to start the launcher.
int run_person_install(const SetupContext& context);

struct PassiveTimings {
  // How long the launcher that started the update may take to end.
  std::chrono::milliseconds parent_exit{std::chrono::seconds(30)};
  // A new launcher that ends with an error within this time did not come up.
  std::chrono::milliseconds start_grace{std::chrono::seconds(10)};
};

// The launcher's updater: waits for it (the parent) to end, installs, starts the new launcher and goes back
// to the previous version when that one does not come up. Tells only its log.
int run_passive_update(const SetupContext& context, uint32_t parent_pid, const PassiveTimings& timings);

// Removes what the installer installed; the launcher's data folder only when asked.
int run_uninstall(const SetupContext& context, bool remove_data);

}  // namespace tamberol::setup
