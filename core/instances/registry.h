#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors/error.h"
#include "core/fsutil/data_dirs.h"
#include "core/json/record.h"
#include "core/platform/file.h"

namespace tamberol::core {

// One running game.
struct InstanceRecord {
  std::string id;  // version 4 UUID, hyphenated lower case
  uint32_t pid = 0;
  std::string channel;
  std::string version;
  std::string build_dir;  // folder name under builds
  std::optional<std::string> account_id;
  std::optional<std::string> account_name;
  int64_t started_at = 0;  // Unix milliseconds

  bool operator==(const InstanceRecord&) const = default;
};

json::ReadError read(const json::Value& v, InstanceRecord& out);

struct RunningInstance {
  InstanceRecord record;
  bool attached = false;  // started and watched by this process
};

// What the game-exit callback receives when a game this process started has ended.
struct GameExit {
  InstanceRecord record;
  std::filesystem::path log_path;
  std::optional<int32_t> exit_code;  // none when it could not be read or a signal ended the game
  int64_t duration_ms = 0;
};

using ExitCallback = std::function<void(const GameExit&)>;

// The running games: those this process started, and those an earlier launcher started that still run.
// The list is mirrored in instances.json so that their build folders stay protected across restarts.
class InstanceRegistry {
 public:
  // load_problem, when set, is why instances.json exists but could not be read: saves then write nothing,
  // so the records in that file (and the build folders they protect) are never replaced by this list.
  explicit InstanceRegistry(DataDirs dirs, std::vector<RunningInstance> running = {},
                            std::optional<Error> load_problem = {})
      : dirs_(std::move(dirs)), running_(std::move(running)), load_problem_(std::move(load_problem)) {}

  const DataDirs& dirs() const { return dirs_; }

  std::vector<InstanceRecord> running_instances() const;
  std::set<std::string> builds_in_use() const;
  bool has_no_running_instances() const;
  void set_exit_callback(std::shared_ptr<const ExitCallback> callback);
  std::shared_ptr<const ExitCallback> exit_callback() const;

  void add_attached(const InstanceRecord& record);
  // Removes every entry with this id (the waiter of that game).
  void remove(const std::string& id);
  // Drops entries not watched by this process whose process is gone; true when something was dropped.
  bool prune_dead(const std::function<bool(uint32_t)>& alive);

  // Writes the list to instances.json; a failure is only logged.
  void save() const;

 private:
  DataDirs dirs_;
  mutable std::mutex list_mutex_;
  std::vector<RunningInstance> running_;
  const std::optional<Error> load_problem_;
  mutable std::mutex callback_mutex_;
  std::shared_ptr<const ExitCallback> callback_;
  // Serialises saves so that the file always ends with the latest copy.
  mutable std::mutex save_mutex_;
};

// How instances.json is read; tests pass their own.
using ReadInstancesFile = std::function<platform::OsResult<std::string>(const std::filesystem::path&)>;

// Builds the registry at start-up from instances.json, keeping records younger than 72 hours whose
// process still runs, and saves the result. Never fails. A file that exists but cannot be read is left as
// it is, and this session saves no list over it.
std::shared_ptr<InstanceRegistry> load_instances(const DataDirs& dirs);
std::shared_ptr<InstanceRegistry> load_instances_with(const DataDirs& dirs, int64_t now_ms,
                                                      const std::function<bool(uint32_t)>& alive,
                                                      const ReadInstancesFile& read = {});

void save_instances(const InstanceRegistry& registry);
bool prune_dead_instances(InstanceRegistry& registry);
std::set<std::string> builds_in_use(const InstanceRegistry& registry);

// The text of instances.json for these records.
std::string instances_json(const std::vector<InstanceRecord>& records);

}  // namespace tamberol::core
