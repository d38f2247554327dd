#pragma once

#include <filesystem>
#include <string_view>

#include "core/errors/error.h"

namespace tamberol::launcher {

// The installer's command line for an unattended installation that shows only its progress.
inline constexpr std::string_view kPassiveFlag = "--passive";
// The variable that names the launcher the installer waits for. Its parent would not do: the launcher ends
// right after the start, maybe before the installer looks, and then the parent is init or a subreaper.
inline constexpr std::string_view kLauncherPidVariable = "TAMBEROL_LAUNCHER_PID";

// Starts a verified installer: writes it into a new folder under `parent` that only this user can enter
// (parent itself is made private first, and older installer folders in it are removed), makes it
// executable for the user alone and starts it with the passive flag, without a search of PATH. Does not wait
// for it. The bytes must have been verified: nothing else checks them here.
core::Status start_installer(const std::filesystem::path& parent, std::string_view installer);

}  // namespace tamberol::launcher
