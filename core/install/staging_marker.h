#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/engine/progress.h"
#include "core/errors/error.h"
#include "core/hash/sha256.h"
#include "core/json/record.h"
#include "core/runtime/sleep.h"
#include "core/timeutil/clock.h"

namespace tamberol::core {

class PausedFigures;

// The resume marker of a staging folder, `.tamberol/staging.json`: which build is staged there and how far
// it got.
struct StagingInfo {
  std::string channel;
  std::string version;
  uint64_t seq = 0;
  Sha256 manifest_sha256{};
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  int64_t updated_at = 0;  // Unix milliseconds

  bool operator==(const StagingInfo&) const = default;
};

json::ReadError read(const json::Value& v, StagingInfo& out);
Result<std::string> staging_marker_json(const StagingInfo& info);

inline std::filesystem::path staging_marker_path(const std::filesystem::path& folder) {
  return folder / ".tamberol" / "staging.json";
}
// Room set aside beside the marker for a write that a full disk cannot refuse.
inline std::filesystem::path kept_marker_path(const std::filesystem::path& folder) {
  return folder / ".tamberol" / "staging.json.kept";
}

// The marker of a staging folder; none when it is missing, unreadable or corrupt (a corrupt one is set
// aside). Never fails.
std::optional<StagingInfo> read_staging_marker(const std::filesystem::path& folder);
// Replaces the marker as a whole (creating `.tamberol` when needed), flushed to disk before it is renamed
// into place.
Status write_staging_marker(const std::filesystem::path& folder, const StagingInfo& info);

// Writes one run's marker with the bytes reached so far. Shared between the run and its ticker. The base's
// bytes_done is what an earlier run left staged: until this run's preparation has been through every file
// (the phase is downloading), the files it has not reached still hold that much, so no write records less.
// When that figure may be behind the folder (its marker is older than some of its files), nothing is
// written before preparation is through: the older marker tells a later count to look.
//
// A download that fills the disk must still leave a marker that says how far it got (the paused figure
// and the cleanup's decision both read it), yet a new file cannot be made on a full disk. So the run sets
// room aside while the disk has some: a file beside the marker whose space the marker's writes reuse when
// the usual write finds the disk full. Where even that needs new space (a file system that copies on
// write), the figure the disk refused is kept in the engine's memory for the marker it could not replace.
class StagingMarkerWriter {
 public:
  StagingMarkerWriter(std::filesystem::path folder, StagingInfo base, std::shared_ptr<const TaskProgress> progress,
                      std::shared_ptr<const Clock> clock);
  // `on_disk` is the marker the folder holds as the run starts; `base_is_held` says whether its figure is
  // known to be what the folder holds.
  StagingMarkerWriter(std::filesystem::path folder, StagingInfo base, std::shared_ptr<const TaskProgress> progress,
                      std::shared_ptr<const Clock> clock, std::shared_ptr<PausedFigures> figures, StagingInfo on_disk,
                      bool base_is_held);

  // Sets the room aside (once the run knows the disk has space); without it a full disk only means that
  // the marker keeps its last write.
  Status keep_room() const;

  // One write of the marker with the current bytes_done and time; a failure is only logged (and the
  // figure kept in memory).
  void refresh() const;

 private:
  std::filesystem::path folder_;
  StagingInfo base_;
  std::shared_ptr<const TaskProgress> progress_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<PausedFigures> figures_;
  bool base_is_held_ = true;
  mutable std::mutex mutex_;  // for on_disk_
  mutable StagingInfo on_disk_;
};

// Starts the ticker's thread with the given body; throws std::system_error when no thread can be had.
using StartTickerThread = std::function<std::jthread(std::function<void(std::stop_token)>)>;

// Refreshes the marker every period on a thread of its own, the first time one period after the start.
// stop() ends the thread and waits for it, so no write of the ticker happens after stop() returns.
// Without a thread to be had there are no periodic writes (only the caller's final one), never a throw.
class StagingTicker {
 public:
  static constexpr std::chrono::milliseconds kPeriod{5000};

  StagingTicker(std::shared_ptr<const StagingMarkerWriter> writer, std::shared_ptr<runtime::Sleeper> sleeper,
                std::chrono::milliseconds period = kPeriod, const StartTickerThread& start = {});
  ~StagingTicker();
  StagingTicker(const StagingTicker&) = delete;
  StagingTicker& operator=(const StagingTicker&) = delete;

  void stop();

 private:
  std::jthread thread_;
};

}  // namespace tamberol::core
