#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/engine/engine.h"
#include "core/install/staging_marker.h"
#include "core/runtime/cancel.h"

namespace tamberol::core {

// How far paused downloads got where their staging markers cannot say: the figure a run could not write
// into its marker (the disk was full), or a count of what the folder holds while its marker is behind
// its files. Each figure stands for one marker on disk (its manifest and its updated_at) and no longer
// applies once that marker has been replaced. Kept in memory by the engine for the life of the process;
// shared by its runs and its readers.
class PausedFigures {
 public:
  // Taken before a count reads a folder; a run that begins, or a figure that is kept, meanwhile makes the
  // count's figure void.
  using Turn = uint64_t;

  // The folder's marker as a paused download shows it: the one on disk, with the figure kept here for it
  // in place of its bytes_done. None without a readable marker on disk.
  std::optional<StagingInfo> read(const std::filesystem::path& folder) const;
  // The same for a marker already read from the folder.
  StagingInfo shown(const std::filesystem::path& folder, StagingInfo on_disk) const;
  // Whether a figure stands for that marker.
  bool known(const std::filesystem::path& folder, const StagingInfo& on_disk) const;

  // A run of the folder begins: what a count is working out for it now would come too late.
  void begin_run(const std::filesystem::path& folder);
  // The run could not replace `on_disk` with a marker of `bytes_done`; or (none) it could.
  void keep_run_figure(const std::filesystem::path& folder, const StagingInfo& on_disk,
                       std::optional<uint64_t> bytes_done);

  Turn turn(const std::filesystem::path& folder) const;
  // A count taken at `turn`; false, and nothing kept, when something changed for the folder since.
  bool keep_count(const std::filesystem::path& folder, Turn turn, const StagingInfo& on_disk, uint64_t bytes_done);

 private:
  struct Figure {
    Sha256 manifest_sha256{};
    int64_t marker_updated_at = 0;
    uint64_t bytes_done = 0;
  };
  struct Entry {
    Turn turn = 0;
    std::optional<Figure> figure;
  };
  // Under mutex_.
  const Figure* figure_for(const std::string& key, const StagingInfo& on_disk) const;
  void set(const std::string& key, const StagingInfo& on_disk, std::optional<uint64_t> bytes_done);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by folder path
};

// For every paused download in staging whose marker is behind its files and has no figure here yet:
// counts what the folder holds of the build its stored manifest describes (verified against the marker's
// digest and the engine's keys) and keeps that figure. Reads only; the counts run on the engine's pool,
// so this must not. True when a figure was kept.
bool settle_paused_figures(const Engine& engine, const runtime::CancelToken& cancel);

}  // namespace tamberol::core
