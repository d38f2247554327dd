#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "installer/result.h"

namespace tamberol::setup {

enum class Mode { install, passive, uninstall, help };

struct Options {
  Mode mode = Mode::install;
  bool remove_data = false;      // with uninstall
  bool allow_downgrade = false;  // with a person's install
};

// No flag: a person installs, with --allow-downgrade over a newer version. --passive: the launcher's
// updater, with no other argument. --uninstall, with --remove-data to remove the launcher's data too.
Result<Options> parse_options(std::span<const std::string_view> args);

std::string usage_text(std::string_view program_name);

// The variable in which the self-updater names itself, the launcher a passive run waits for.
inline constexpr const char* kLauncherPidVariable = "TAMBEROL_LAUNCHER_PID";

// The launcher a passive run waits for: the one the variable names, else the installer's parent (a
// launcher that does not name itself). A value that is not a plain pid counts as none.
uint32_t launcher_to_wait_for(const std::optional<std::string>& named, uint32_t parent);

}  // namespace tamberol::setup
