#pragma once

#include <string_view>
#include <vector>

#include "core/engine/engine.h"
#include "core/install/reuse_index.h"

namespace tamberol::core {

// The folders whose signed manifests may lend files or chunks to the build named `excluded`
// ("{version}_{seq}"): first every build the state records (installed, then previous, channels in name
// order, each folder once), then the other paused downloads in staging, which lend chunks only. A
// folder whose manifest does not verify is left out. Never fails.
std::vector<ReuseSource> collect_reuse_sources(const Engine& engine, std::string_view excluded);

}  // namespace tamberol::core
