#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/accounts/account_store.h"
#include "core/config/remote_config.h"
#include "core/engine/install_context.h"
#include "core/errors/error.h"
#include "core/fsutil/data_dirs.h"
#include "core/http/client.h"
#include "core/instances/registry.h"
#include "core/runtime/blocking_pool.h"
#include "core/state/state.h"
#include "core/trust/keys.h"
#include "core/trust/url_policy.h"

namespace tamberol::core {

class PausedFigures;

// What start-up has made by the time it assembles the engine.
struct EngineSetup {
  DataDirs dirs;
  std::filesystem::path state_path;
  StateFile state;
  std::shared_ptr<accounts::AccountStore> account_store;
  std::string launcher_version;
  std::string platform_key;
  trust::UrlPolicy url_policy;
  std::vector<trust::TrustedKey> trusted_keys;
  bool allow_insecure = false;
  std::string cdn_base;
  std::shared_ptr<InstanceRegistry> instance_registry;
  http::Client api_client;
  http::Client download_client;
  // Threads for blocking file, hashing and decompression work; one is made when none is given.
  std::shared_ptr<runtime::BlockingPool> blocking_pool;
};

// The core object the launcher holds for the life of the process; only the install state changes after
// it is made. Shared by reference count.
class Engine {
 public:
  explicit Engine(EngineSetup setup);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static constexpr uint32_t kMaxAttempts = 6;

  const DataDirs dirs;
  const std::filesystem::path state_path;
  // Read through clone(); changed by update(), which changes state.json as it is on disk and saves before it
  // replaces the state in memory, and by reload(), which takes in what another launcher saved.
  StateStore install_state;
  const std::shared_ptr<accounts::AccountStore> account_store;
  const std::string launcher_version;
  const std::string platform_key;
  const trust::UrlPolicy url_policy;
  const std::vector<trust::TrustedKey> trusted_keys;  // never empty
  const uint32_t max_attempts = kMaxAttempts;
  const bool allow_insecure;
  const std::string cdn_base;
  const std::shared_ptr<InstanceRegistry> instance_registry;
  const http::Client api_client;
  const http::Client download_client;
  const std::shared_ptr<runtime::BlockingPool> blocking_pool;
  // How far paused downloads got where their markers cannot say; changes as runs and counts learn it.
  const std::shared_ptr<PausedFigures> paused_figures;
};

// Checks the service base address (an absolute URL using https, or http when insecure transport is
// allowed) and that a manifest key is usable, then builds the engine, after
// prepare_process_for_downloads.
Result<std::shared_ptr<Engine>> make_engine(EngineSetup setup);

// Lifts this process's limit of open files to the hard limit (a download keeps many staging files and
// connections open) and has freed chunk buffers returned to the system at once. Once per process.
void prepare_process_for_downloads();

// The per-job bundle: copies of what the staging and download steps need.
InstallContext make_install_context(const Engine& engine, const RemoteConfig& config,
                                    std::shared_ptr<TaskProgress> progress, runtime::CancelToken cancel);

}  // namespace tamberol::core
