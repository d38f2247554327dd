#pragma once

#include <span>
#include <string>
#include <string_view>

#include "installer/result.h"

namespace tamberol::setup {

enum class Mode { install, passive, uninstall, help };

struct Options {
  Mode mode = Mode::install;
  bool remove_data = false;  // with uninstall
};

// No flag: a person installs. --passive: the launcher's updater, with no other argument. --uninstall, with
// --remove-data to remove the launcher's data folder too.
Result<Options> parse_options(std::span<const std::string_view> args);

std::string usage_text(std::string_view program_name);

}  // namespace tamberol::setup
