#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/http/client.h"
#include "core/timeutil/clock.h"
#include "core/trust/url_policy.h"

namespace tamberol::core {

class Engine;

// What the configuration and status fetches need of the engine.
struct RemoteContext {
  std::filesystem::path cache_dir;  // the data folder's cache
  http::Client api_client;
  std::string cdn_base;             // the built-in service base address, an https origin
  trust::UrlPolicy url_policy;
  // The install id, copied under the engine's state lock.
  std::function<std::string()> install_id;
  std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
};

// The engine's cache folder, API client, service base address, URL policy and install id. The install id is
// read from the engine's state each time, so the context keeps the engine alive.
RemoteContext remote_context(std::shared_ptr<const Engine> engine);

}  // namespace tamberol::core
