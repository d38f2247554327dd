#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "installer/result.h"

namespace tamberol::setup {

enum class Mode { install, passive, uninstall, help, version };

struct Options {
  Mode mode = Mode::install;
  bool remove_data = false;      // with uninstall
  bool allow_downgrade = false;  // with a person's install
  std::optional<std::string> expected_version;  // with passive: the version the launcher asked for
};

// No flag: a person installs, with --allow-downgrade over a newer version. --passive: the launcher's
// updater, with only the version it asked for (--expect-version V). --uninstall, with --remove-data to
// remove the launcher's data too. --version: the version of the launcher this installer carries.
Result<Options> parse_options(std::span<const std::string_view> args);

std::string usage_text(std::string_view program_name);

// The launcher a passive run waits for: the one the variable names, else the installer's parent (a
// launcher that does not name itself). A value that is not a plain pid counts as none; a pid above the
// largest the system hands out is a mistake of the caller.
Result<uint32_t> launcher_to_wait_for(const std::optional<std::string>& named, uint32_t parent, uint32_t max_pid);

}  // namespace tamberol::setup
