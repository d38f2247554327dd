#pragma once

#include <filesystem>
#include <string_view>

#include "core/errors/error.h"

namespace tamberol::launcher {

// Starts a verified installer: writes it into a new folder under `parent` that only this user can enter
// (parent itself is made private first, and older installer folders in it are removed), makes it
// executable for the user alone and starts it with the passive flag and the version it was verified for,
// without a search of PATH, naming this process as the launcher to wait for. Does not wait for it. The
// bytes must have been verified: nothing else checks them here.
core::Status start_installer(const std::filesystem::path& parent, std::string_view installer, std::string_view version);

}  // namespace tamberol::launcher
