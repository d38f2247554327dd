#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/errors/error.h"

namespace tamberol::devtools {

// The launcher version an installer carries, as `{installer} --version` prints it (one line). The
// installer is ended when it has not answered within the limit.
core::Result<std::string> installer_version(const std::filesystem::path& installer,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tamberol::devtools
