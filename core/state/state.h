#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/errors/error.h"
#include "core/fsutil/data_dirs.h"
#include "core/fsutil/shared_file.h"
#include "core/hash/sha256.h"
#include "core/json/record.h"
#include "core/text/uuid_text.h"

namespace tamberol::core {

// One committed build, as build.json and as the installed/previous entries of state.json.
struct BuildRecord {
  std::string dir;  // the folder's name under builds
  std::string channel;
  std::string version;
  uint64_t seq = 0;
  Sha256 manifest_sha256{};
  int64_t installed_at = 0;  // Unix milliseconds

  bool operator==(const BuildRecord&) const = default;
};

struct ChannelState {
  std::optional<BuildRecord> installed;
  std::optional<BuildRecord> previous;
  uint64_t max_seq = 0;

  bool operator==(const ChannelState&) const = default;
};

struct StateFile {
  uint32_t schema = 1;
  std::string install_id;
  std::optional<std::string> channel;
  std::map<std::string, ChannelState> channels;  // written in ascending byte order of the names

  bool operator==(const StateFile&) const = default;
};

// SHA-256 members of launcher files: exactly 64 lower-case hexadecimal digits.
json::ReadError read_sha256_hex(const json::Value& v, Sha256& out);
std::string write_sha256_field(const Sha256& digest);

json::ReadError read(const json::Value& v, BuildRecord& out);
json::ReadError read(const json::Value& v, ChannelState& out);
json::ReadError read(const json::Value& v, StateFile& out);

nlohmann::ordered_json build_record_json(const BuildRecord& r);
nlohmann::ordered_json state_json(const StateFile& s);

// The pretty text of one build record (the content of build.json).
Result<std::string> write_build_record(const BuildRecord& r);

// A random (version 4) UUID in hyphenated lower case.
std::string new_install_id();

// A build folder name is one plain path component: never empty, ".", ".." or with a separator.
bool is_plain_dir_name(std::string_view name);

// Reads state.json, rebuilding it from the build folders when it is missing, corrupt or has no valid install
// id. Returns the file's path and the state.
Result<std::pair<std::filesystem::path, StateFile>> load_state(const DataDirs& dirs);
Status save_state(const std::filesystem::path& path, const StateFile& state);

// A build.json: nothing when missing or corrupt (quarantined), io_error when it cannot be read.
Result<std::optional<BuildRecord>> load_build_record(const std::filesystem::path& path);

// The engine's copy of state.json. Readers copy it out of memory. Every change is a read-modify-write of
// the file under its own lock (which other launchers on the data folder take too): the change is made to
// the file's content as it is then, saved, and only once saved does it become the copy in memory.
class StateStore {
 public:
  StateStore(std::filesystem::path path, StateFile state) : path_(std::move(path)), state_(std::move(state)) {}

  const std::filesystem::path& path() const { return path_; }
  StateFile clone() const;
  std::string install_id() const;
  std::optional<BuildRecord> installed_build(std::string_view channel) const;

  // Takes in state.json as it is on disk now (another launcher may have changed it); true when the copy in
  // memory changed. A missing or unusable file leaves memory as it is; a file that cannot be read, or
  // whose lock stays taken, is the error.
  Result<bool> reload();

  // Runs fn on the state as it is on disk now (memory's copy when there is no usable file), saves the result
  // and puts it in memory. When fn or the save fails, memory holds what the file held and the error is
  // returned. lock_wait is how long another holder of the file's lock is waited for before busy.
  Status update(const std::function<Status(StateFile&)>& fn, std::chrono::milliseconds lock_wait = kSharedFileWait);
  // The same for a change that must not be given up (a committed build's record): waits for the file's
  // lock however long another launcher keeps it, unless stop is requested first ("Cancelled.").
  Status update_until_done(const std::function<Status(StateFile&)>& fn, std::stop_token stop);

 private:
  // The change itself, made while the caller holds the file's lock.
  Status update_locked(const std::function<Status(StateFile&)>& fn);
  // The file's state under its lock, taken into memory; memory's copy when there is none to take.
  Result<StateFile> take_in_locked();
  bool replace(StateFile state);

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  StateFile state_;
};

}  // namespace tamberol::core
