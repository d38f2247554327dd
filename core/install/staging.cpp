/*
 * Prepares a build's staging folder and runs its download there. install_build settles what an
 * earlier attempt left, makes the folders, compares free space with what the files lack, and then
 * hands the targets and the reuse index to download_chunks. While that runs, a ticker thread has
 * the marker rewritten from the shared progress counters. The order matters: real folders come
 * before anything is written in them, and the ticker stops before the last marker write.
 */
#include "core/install/staging.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/engine/remove_tree.h"
#include "core/fsutil/data_dirs.h"
#include "core/fsutil/files.h"
#include "core/install/download_chunks.h"
#include "core/install/paused_figures.h"
#include "core/install/records.h"
#include "core/install/staged_count.h"
#include "core/install/staging_marker.h"
#include "core/log/log.h"
#include "core/platform/disk.h"
#include "core/platform/real_dirs.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

// Makes staging_root/relative as folders of the staging area's own: a link planted where one of them
// belongs is removed, never followed, so nothing of the build lands outside the data folder.
Status make_staging_dirs(const fs::path& staging_root, const fs::path& relative) {
  if (auto made = platform::make_real_dirs(staging_root, relative); !made) {
    return fail(io_error(made.error(), (staging_root / relative).string()));
  }
  return {};
}

// Zero when the file cannot be opened or measured, which makes the space check ask for its full
// size.
uint64_t current_length(const fs::path& path) {
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) return 0;
  return file->size().value_or(0);
}

}  // namespace

std::string format_size(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at TB however large the value: 5 * 1024^5 bytes come out as 5120.0 TB.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

Error insufficient_space_error(const fs::path& root, uint64_t needed, uint64_t free) {
  return Error{ErrorKind::disk_full, "insufficient_space",
               fmt::format("Not enough disk space: {} needed, {} free.", format_size(needed), format_size(free)),
               fmt::format("{} needs {} bytes, {} available", root.string(), needed, free), false};
}

fs::path staging_folder(const DataDirs& dirs, const manifest::Payload& payload) {
  return dirs.staging / fmt::format("{}_{}", payload.version, payload.seq);
}

Result<fs::path> install_build(std::vector<ReuseSource> sources, const InstallContext& ctx,
                               std::shared_ptr<const manifest::VerifiedManifest> manifest, std::string_view channel,
                               const StagingOptions& options) {
  const auto& payload = manifest->payload();
  TaskProgress& progress = *ctx.progress;
  progress.reset();
  uint64_t bytes_total = 0;
  uint64_t chunks_total = 0;
  for (const auto& f : payload.files) {
    bytes_total += f.size;
    chunks_total += f.chunks.size();
  }
  TaskProgress::set(progress.bytes_total, bytes_total);
  TaskProgress::set(progress.chunks_total, chunks_total);

  const fs::path folder = staging_folder(ctx.dirs, payload);
  const fs::path name = folder.filename();
  const fs::path meta = name / ".tamberol";
  // The folders are made before the marker is read, so that no marker is read or set aside through a link.
  TRY_VOID(ensure_dir(ctx.dirs.staging));
  TRY_VOID(make_staging_dirs(ctx.dirs.staging, meta));
  auto earlier = read_staging_marker(folder);
  // The folder name carries just version and sequence, so a different manifest can lead to the
  // same folder. Its files are then dropped as a whole, and clearing the marker makes the run
  // start as new.
  if (earlier && earlier->manifest_sha256 != manifest->sha256()) {
    log::get("tamberol_core::install")->info("discarding staging {} for a different manifest", folder.string());
    TRY_VOID(remove_dir_tree(folder));
    TRY_VOID(make_staging_dirs(ctx.dirs.staging, meta));
    earlier.reset();
  }
  const fs::path stored = folder / ".tamberol" / "manifest.json";
  if (auto bytes = read_file(stored); !bytes || *bytes != manifest->bytes()) {
    TRY_VOID(atomic_write(stored, manifest->bytes()));
  }

  StagingInfo base;
  base.channel = std::string(channel);
  base.version = payload.version;
  base.seq = payload.seq;
  base.manifest_sha256 = manifest->sha256();
  base.bytes_total = bytes_total;
  StagingInfo on_disk;
  bool base_is_held = true;
  if (earlier) {
    // The earlier run's figure, or what this process learnt the folder holds when its marker could not say.
    const StagingInfo shown = ctx.paused_figures ? ctx.paused_figures->shown(folder, *earlier) : *earlier;
    base.bytes_done = std::min(shown.bytes_done, bytes_total);
    // Tells the writer whether the starting figure can be relied on. While it is false, refresh
    // writes nothing during preparing and verifying. A figure already known saves the walk over
    // the files.
    base_is_held = (ctx.paused_figures && ctx.paused_figures->known(folder, *earlier)) || !marker_behind_files(folder);
    on_disk = *earlier;
  } else {
    // A first marker goes down before any build file, so a run that ends early can still be
    // recognised.
    StagingInfo fresh = base;
    fresh.updated_at = options.clock->unix_ms();
    TRY_VOID(write_staging_marker(folder, fresh));
    on_disk = fresh;
  }

  std::vector<TargetFile> targets;
  targets.reserve(payload.files.size());
  std::unordered_set<std::string_view> parents;
  for (const auto& f : payload.files) {
    targets.emplace_back(join_manifest_path(folder, f.path));
    const size_t slash = f.path.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string_view parent = std::string_view(f.path).substr(0, slash);
    // The views point into the manifest's paths, which stay in place for the call. Starting from
    // the staging root puts the build's own folder under the link check too.
    if (parents.insert(parent).second) TRY_VOID(make_staging_dirs(ctx.dirs.staging, join_manifest_path(name, parent)));
  }

  auto index = std::make_shared<const ReuseIndex>(build_reuse_index(sources));

  uint64_t needed = kSpaceReserve;
  for (size_t i = 0; i < payload.files.size(); ++i) {
    const uint64_t have = current_length(targets[i].path);
    // The test keeps the unsigned difference from wrapping when a staged file is longer than its
    // entry. Two files of 100 MB with 30 MB of one present need 70 + 100 + 64 = 234 MB.
    if (payload.files[i].size > have) needed += payload.files[i].size - have;
  }
  std::function<platform::OsResult<uint64_t>(const fs::path&)> free_fn = options.free_bytes;
  if (!free_fn) free_fn = platform::free_bytes;
  // A failed query of the free space skips the check and does not stop the run.
  if (auto free = free_fn(ctx.dirs.root); free && *free < needed) {
    return fail(insufficient_space_error(ctx.dirs.root, needed, *free));
  }

  auto writer = std::make_shared<const StagingMarkerWriter>(folder, base, ctx.progress, options.clock,
                                                            ctx.paused_figures, on_disk, base_is_held);
  // The kept room matters only for rewriting the marker on a full disk, so failing to get it is
  // just logged.
  if (auto kept = writer->keep_room(); !kept) {
    log::get("tamberol_core::install")->debug("staging marker: {}", error_text(kept.error()));
  }
  Status downloaded;
  {
    StagingTicker ticker(writer, options.ticker_sleeper);
    // The error is held back here, so that the final marker write happens on failure too.
    downloaded = download_chunks(std::move(targets), ctx, manifest, std::move(index));
    ticker.stop();  // joined: no tick can land after the final write below
  }
  writer->refresh();
  if (!downloaded) return fail(std::move(downloaded).error());
  return folder;
}

}  // namespace tamberol::core
