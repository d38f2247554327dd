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
#include "core/fsutil/shared_file.h"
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

// How instances.json is read; tests pass their own.
using ReadInstancesFile = ReadFileFn;

// The running games: those this process started, and those another launcher on the data folder started
// that still run. The list is mirrored in instances.json, shared by every launcher on the data folder, so
// that their build folders stay protected across restarts and from each other's cleanups. Every save
// merges under the file's own lock: the records others added stay, the games this process saw end go.
class InstanceRegistry {
 public:
  // read: how instances.json is read (null: from the file system). While the file exists but cannot be
  // read, saves write nothing, so the records in it (and the build folders they protect) are never
  // replaced by this list.
  explicit InstanceRegistry(DataDirs dirs, std::vector<RunningInstance> running = {}, ReadInstancesFile read = {})
      : dirs_(std::move(dirs)), running_(std::move(running)), read_(std::move(read)) {}

  const DataDirs& dirs() const { return dirs_; }

  std::vector<InstanceRecord> running_instances() const;
  std::set<std::string> builds_in_use() const;
  bool has_no_running_instances() const;
  void set_exit_callback(std::shared_ptr<const ExitCallback> callback);
  std::shared_ptr<const ExitCallback> exit_callback() const;

  void add_attached(const InstanceRecord& record);
  // Removes every entry with this id (the waiter of that game).
  void remove(const std::string& id);
  // Takes in the games other launchers recorded and drops entries not watched by this process whose
  // process is gone; true when the list changed.
  bool prune_dead(const std::function<bool(uint32_t)>& alive);

  // Writes the list to instances.json, merged with the file as it is now; a failure is only logged.
  void save();

  // The start-up merge: records of the file that keep() refuses are dropped, the file is written.
  void take_in_at_start(const std::function<bool(const InstanceRecord&)>& keep);

 private:
  // Under the file's lock: the file's records (memory's when there is no file) less those that ended here
  // and those keep() refuses, with the games this process watches added, become the list in memory and
  // the file (written only when it changes; a failed write is logged). True when memory changed; a file
  // that cannot be read or locked is the error, and changes nothing.
  Result<bool> merge(const std::function<bool(const InstanceRecord&)>& keep);

  DataDirs dirs_;
  mutable std::mutex list_mutex_;
  std::vector<RunningInstance> running_;
  // Ids of games that ended or were pruned here since the last merge.
  std::set<std::string> ended_;
  const ReadInstancesFile read_;
  mutable std::mutex callback_mutex_;
  std::shared_ptr<const ExitCallback> callback_;
  // Serialises this process's merges (the file's lock does the same between launchers).
  std::mutex save_mutex_;
};

// Builds the registry at start-up from instances.json, keeping records younger than 72 hours whose
// process still runs, and saves the result. Never fails. A file that exists but cannot be read is left as
// it is, and no list is saved over it while it cannot be read.
std::shared_ptr<InstanceRegistry> load_instances(const DataDirs& dirs);
std::shared_ptr<InstanceRegistry> load_instances_with(const DataDirs& dirs, int64_t now_ms,
                                                      const std::function<bool(uint32_t)>& alive,
                                                      const ReadInstancesFile& read = {});

void save_instances(InstanceRegistry& registry);
bool prune_dead_instances(InstanceRegistry& registry);
std::set<std::string> builds_in_use(const InstanceRegistry& registry);

// The text of instances.json for these records.
std::string instances_json(const std::vector<InstanceRecord>& records);

}  // namespace tamberol::core
