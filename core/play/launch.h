#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/error.h"
#include "core/instances/registry.h"
#include "core/manifest/payload.h"
#include "core/platform/process.h"

namespace tamberol::core {

struct LaunchSession {
  std::string account_id;
  std::string account_name;
  std::string token;
};

struct LaunchRequest {
  std::optional<LaunchSession> session;
  std::filesystem::path build_path;  // the installed build's folder
  std::string build_dir;             // its name under builds
  manifest::Launch launch_spec;  // executable, arguments and extra environment from the manifest
  std::string channel;
  std::string version;
  std::string launcher_version;
};

// Starts the game of an installed build with its environment and log, records it in the registry and
// starts the thread that waits for it. Returns as soon as the process runs.
Result<InstanceRecord> launch_instance(const std::shared_ptr<InstanceRegistry>& registry, LaunchRequest request);

// The game's environment: the launcher's own, without inherited session values, plus the manifest's
// entries and the launcher's contract variables.
platform::Environment game_environment(const platform::Environment& inherited, const LaunchRequest& request,
                                       const std::string& instance_id, const std::filesystem::path& data_dir);

// Keeps the newest `keep` files with the extension "log" in the folder.
void trim_game_logs(const std::filesystem::path& folder, size_t keep = 30);

// A random version 4 UUID, hyphenated lower case.
std::string new_instance_id();

}  // namespace tamberol::core
