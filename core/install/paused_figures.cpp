/*
 * Holds progress figures in memory for paused downloads and fills them in by counting staged
 * bytes. A figure is stored per folder together with the digest and time of the marker it was
 * taken for, and readers get it only while the marker on disk still matches both. Runs and counts
 * compete for the same entry under one mutex: each folder has a turn number that rises whenever a
 * run begins or a figure is set, and a count is stored only if the turn it started from is still
 * current.
 */
#include "core/install/paused_figures.h"

#include <algorithm>
#include <system_error>

#include "core/install/staged_count.h"
#include "core/log/log.h"
#include "core/manifest/verify.h"
#include "core/platform/real_dirs.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

// Normalises the text only, without touching the disk, so "a/./b" and "a/b" share an entry while a
// link and its target do not.
std::string key_of(const fs::path& folder) { return folder.lexically_normal().string(); }

}  // namespace

std::optional<StagingInfo> PausedFigures::read(const fs::path& folder) const {
  auto marker = read_staging_marker(folder);
  if (!marker) return std::nullopt;
  return shown(folder, std::move(*marker));
}

StagingInfo PausedFigures::shown(const fs::path& folder, StagingInfo on_disk) const {
  std::lock_guard lock(mutex_);
  if (const Figure* f = figure_for(key_of(folder), on_disk)) {
    // Capped so that a paused download never shows more bytes done than its marker's total.
    on_disk.bytes_done = std::min(f->bytes_done, on_disk.bytes_total);
  }
  return on_disk;
}

bool PausedFigures::known(const fs::path& folder, const StagingInfo& on_disk) const {
  std::lock_guard lock(mutex_);
  return figure_for(key_of(folder), on_disk) != nullptr;
}

void PausedFigures::begin_run(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  // Creates the entry if there is none, which moves the turn from 0 to 1. The old figure stays,
  // since it still describes the marker on disk until that is replaced.
  ++entries_[key_of(folder)].turn;
}

void PausedFigures::keep_run_figure(const fs::path& folder, const StagingInfo& on_disk,
                                    std::optional<uint64_t> bytes_done) {
  std::lock_guard lock(mutex_);
  set(key_of(folder), on_disk, bytes_done);
}

PausedFigures::Turn PausedFigures::turn(const fs::path& folder) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key_of(folder));
  return it == entries_.end() ? 0 : it->second.turn;
}

bool PausedFigures::keep_count(const fs::path& folder, Turn turn, const StagingInfo& on_disk, uint64_t bytes_done) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(folder);
  auto it = entries_.find(key);
  // A folder without an entry counts as turn 0, as in turn(). If a count starts at 0 and a run
  // begins meanwhile, the turn is 1 and the count is dropped. The check and the set share one
  // lock, so nothing can slip in between.
  if ((it == entries_.end() ? 0 : it->second.turn) != turn) return false;
  set(key, on_disk, bytes_done);
  return true;
}

const PausedFigures::Figure* PausedFigures::figure_for(const std::string& key, const StagingInfo& on_disk) const {
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.figure) return nullptr;
  const Figure& f = *it->second.figure;
  if (f.manifest_sha256 != on_disk.manifest_sha256 || f.marker_updated_at != on_disk.updated_at) return nullptr;
  return &f;
}

void PausedFigures::set(const std::string& key, const StagingInfo& on_disk, std::optional<uint64_t> bytes_done) {
  Entry& e = entries_[key];
  // Raised even when the figure is cleared, so a count begun before the run reported its result
  // cannot overwrite that result.
  ++e.turn;
  if (bytes_done) {
    e.figure = Figure{on_disk.manifest_sha256, on_disk.updated_at, *bytes_done};
  } else {
    e.figure.reset();
  }
}

bool settle_paused_figures(const Engine& engine, const runtime::CancelToken& cancel) {
  auto log = log::get("tamberol_core::install");
  PausedFigures& figures = *engine.paused_figures;
  bool kept = false;
  std::error_code ec;
  fs::directory_iterator it(engine.dirs.staging, ec);
  // A staging folder that cannot be opened, or an error while stepping through it, ends the loop
  // without failing the call.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path folder = it->path();
    if (folder.filename().string().starts_with('.') || !platform::is_real_dir(folder)) continue;
    const auto marker = read_staging_marker(folder);
    if (!marker || figures.known(folder, *marker)) continue;
    // Taken before anything is read, so that a run which starts while we count voids the count.
    const PausedFigures::Turn turn = figures.turn(folder);
    if (!marker_behind_files(folder)) continue;
    // The build its stored manifest describes, when it is the one the marker names and still verifies.
    const auto manifest = manifest::stored_manifest_in(folder, marker->manifest_sha256, engine.trusted_keys);
    if (!manifest) continue;
    auto held = count_staged_bytes(folder, manifest->payload(), *engine.blocking_pool, runtime::logical_processors(),
                                   cancel);
    if (!held) {
      // Figures kept for earlier folders stay valid, so a cancelled pass still reports them.
      if (cancel.is_cancelled()) return kept;
      log->debug("counting {}: {}", folder.string(), error_text(held.error()));
      continue;
    }
    if (!figures.keep_count(folder, turn, *marker, *held)) continue;
    log->info("{} holds {} bytes; its marker said {}", folder.string(), *held, marker->bytes_done);
    kept = true;
  }
  return kept;
}

}  // namespace tamberol::core
