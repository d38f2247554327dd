#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/config/remote_config.h"
#include "core/errors/error.h"

namespace tamberol::core {

// Where the configuration in force came from; none while there is none.
enum class SyncSource : uint8_t { none = 0, cache = 1, network = 2 };

// "none", "cache", "network"
std::string_view sync_source_text(SyncSource source);

// A configuration ready to be put in force.
struct LoadedConfig {
  std::shared_ptr<const RemoteConfig> config;
  int64_t fetched_at = 0;  // Unix ms: when the service confirmed it, or the cached time
  SyncSource source = SyncSource::cache;
  // Why the cached copy stands in for a fetch that failed.
  std::optional<Error> error;
};

// The configuration in force, as the launcher's state holds it.
struct CurrentConfig {
  std::shared_ptr<const RemoteConfig> config;
  int64_t fetched_at = 0;
  SyncSource source = SyncSource::cache;
};

}  // namespace tamberol::core
