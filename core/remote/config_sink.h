#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/remote/loaded_config.h"
#include "core/remote/server_status.h"

namespace tamberol::core {

// The parts of the launcher's state that the configuration refresh and the status fetch read and write,
// borrowed for one locked section.
struct SyncFields {
  const std::string& channel;  // the selected channel
  std::optional<CurrentConfig>& config;
  bool& loading;
  bool& offline;
  std::optional<uint64_t>& disk_free;  // bytes free on the data root's volume, unknown when the query failed
  ServerStatus& server;
  std::optional<std::chrono::steady_clock::time_point>& status_fetched_at;
};

// What the fetches need of the launcher that holds their results.
class ConfigSink {
 public:
  virtual ~ConfigSink() = default;

  // Runs fn once under the launcher's state lock. fn only reads and writes the fields, and may call
  // free_disk_space, which must not take that lock.
  virtual void with_state(const std::function<void(SyncFields&)>& fn) = 0;
  virtual std::optional<uint64_t> free_disk_space() = 0;

  virtual void wake_snapshot() = 0;
  virtual void wake_status() = 0;
  // Called without the lock after every stored refresh: the launcher may start a self-update check when the
  // configuration now in force announces a newer launcher.
  virtual void check_after_config_refresh() = 0;
};

}  // namespace tamberol::core
