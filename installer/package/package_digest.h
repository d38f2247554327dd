#pragma once

#include "installer/package/package.h"
#include "installer/result.h"

namespace tamberol::setup {

inline constexpr std::string_view kDamagedInstallerMessage = "This installer is damaged. Download it again.";

// Whether the archive is the one the build packed: its SHA-256 is the one the build recorded beside it. The
// archive format checks nothing of its own (the zstd frames carry no checksum), so a flipped bit would
// otherwise install a different launcher. Fails with kDamagedInstallerMessage.
Status check_package_intact(const Package& package);

}  // namespace tamberol::setup
