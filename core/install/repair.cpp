/*
 * Checks the installed build of a channel against its manifest and, where files are missing or
 * damaged, builds and commits a fresh copy. The check hashes files in parallel on the engine's
 * pool and only reads. If it finds nothing and the stored manifest was usable, at most the build
 * record is rewritten; otherwise a complete build is staged, with the installed folder as its
 * first source, then committed and recorded before the cleanup runs. The install lock is taken
 * before any state is read and held until the end.
 */
#include "core/install/repair.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/install_lock.h"
#include "core/engine/worker_failed.h"
#include "core/fsutil/files.h"
#include "core/install/adopt_builds.h"
#include "core/install/cleanup.h"
#include "core/install/manifest_download.h"
#include "core/install/reuse_sources.h"
#include "core/log/log.h"
#include "core/runtime/semaphore.h"
#include "core/runtime/task_group.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

uint64_t scan_slots(unsigned processors) {
  if (processors == 0) return 4;
  return std::clamp<uint64_t>(processors, 2, 8);
}

// Replace only a folder that nothing else needs: this channel's own installed folder when no game runs
// from it, or a name no record and no game uses. Anything else gets a new folder.
CommitPolicy repair_policy(const Engine& engine, const std::string& channel, const BuildRecord& installed,
                           const std::string& target) {
  // Asked before anything else, because a running game rules out replacement even for the
  // channel's own folder.
  const auto in_use = builds_in_use(*engine.instance_registry);
  if (in_use.contains(installed.dir) || in_use.contains(target)) return CommitPolicy::new_directory;
  if (target == installed.dir) return CommitPolicy::replace;
  const StateFile state = engine.install_state.clone();
  for (const auto& [name, cs] : state.channels) {
    if (cs.installed && cs.installed->dir == target && name != channel) return CommitPolicy::new_directory;
    // A previous build blocks the replacement whichever channel holds it, this one included.
    if (cs.previous && cs.previous->dir == target) return CommitPolicy::new_directory;
  }
  return CommitPolicy::replace;
}

bool same_folder(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// The installed folder's build.json must name this build as the channel records it: start-up recovery
// rebuilds a lost state.json from these records alone, and a folder without a usable one is set aside as
// unknown and cleaned away. A missing, damaged or wrong record is rewritten; true when it was.
Result<bool> restore_build_record(const fs::path& folder, const BuildRecord& installed,
                                  const manifest::VerifiedManifest& manifest) {
  // Starts from the channel's record so that its other fields carry over, while version, seq and
  // digest come from the verified manifest.
  BuildRecord expected = installed;
  expected.version = manifest.payload().version;
  expected.seq = manifest.payload().seq;
  expected.manifest_sha256 = manifest.sha256();
  const fs::path path = folder / ".tamberol" / "build.json";
  auto found = TRY(load_build_record(path));
  // Only these four fields decide; a difference in another field does not cause a rewrite.
  if (found && found->channel == expected.channel && found->version == expected.version &&
      found->seq == expected.seq && found->manifest_sha256 == expected.manifest_sha256) {
    return false;
  }
  const std::string text = TRY(write_build_record(expected));
  TRY_VOID(atomic_write(path, text));
  return true;
}

}  // namespace

Result<FileScanStatus> scan_file(const fs::path& folder, const manifest::FileEntry& entry, TaskProgress& progress,
                                 const runtime::CancelToken& cancel) {
  const fs::path path = join_manifest_path(folder, entry.path);
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) {
    if (file.error().kind == platform::OsErrorKind::not_found) return FileScanStatus::missing;
    return fail(io_error(file.error(), path.string()));
  }
  auto size = file->size();
  if (!size) return fail(io_error(size.error(), path.string()));
  // Damaged without reading a byte. The expected size is still added to verify_done, so that the
  // progress moves on as if the file had been read.
  if (*size != entry.size) {
    TaskProgress::add(progress.verify_done, entry.size);
    return FileScanStatus::damaged;
  }
  // One hasher covers the whole file, the other is finished and used again for each chunk, so
  // finish() has to leave it ready for new data.
  Sha256Hasher whole;
  Sha256Hasher piece;
  std::string buffer;
  bool damaged = false;
  for (const auto& chunk : entry.chunks) {
    if (cancel.is_cancelled()) return fail(cancelled_error());
    buffer.resize(chunk.size);
    if (auto r = read_exact_at(*file, std::span<char>(buffer.data(), buffer.size()), chunk.offset); !r) {
      return fail(io_error(r.error(), path.string()));
    }
    TaskProgress::add(progress.verify_done, chunk.size);
    piece.update(std::string_view(buffer));
    if (piece.finish() == chunk.sha256) {
      TaskProgress::add(progress.bytes_done, chunk.size);
    } else {
      // Reading goes on after a bad chunk so that bytes_done also counts the good chunks behind
      // it.
      damaged = true;
    }
    whole.update(std::string_view(buffer));
  }
  // The whole-file digest is needed as well: chunks that each match do not prove that together
  // they make up the file.
  if (damaged || whole.finish() != entry.sha256) return FileScanStatus::damaged;
  return FileScanStatus::ok;
}

Result<RepairReport> scan_build(runtime::BlockingPool& pool, const fs::path& folder,
                                std::shared_ptr<const manifest::VerifiedManifest> manifest,
                                std::shared_ptr<TaskProgress> progress, const runtime::CancelToken& cancel,
                                unsigned processors) {
  const auto& files = manifest->payload().files;
  progress->set_phase(TaskPhase::preparing);
  progress->reset();
  progress->set_phase(TaskPhase::verifying);
  uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  TaskProgress::set(progress->bytes_total, total);
  TaskProgress::set(progress->verify_total, total);

  struct Scanned {
    size_t index;
    FileScanStatus status;
  };
  runtime::Semaphore slots(scan_slots(processors));
  // Stops the scans still running once the check has failed; their results are never collected.
  const runtime::CancelToken scans = cancel.child();
  RepairReport report;
  report.checked = files.size();
  runtime::TaskGroup<Result<Scanned>> group;
  auto abandon = [&](Error e) {
    scans.cancel();
    return fail(std::move(e));
  };
  for (size_t i = 0; i < files.size(); ++i) {
    // Waits on the calling thread for a free slot, so at most 8 scans are under way however many
    // files the manifest has. This thread must therefore not be one the scans need to make
    // progress.
    auto permit = slots.acquire(1, cancel.token());
    if (!permit) return abandon(cancelled_error());
    // A permit can only be moved, while the closure captures by copy, so it is shared through a
    // pointer.
    auto held = std::make_shared<runtime::Semaphore::Permit>(std::move(*permit));
    group.spawn_blocking(pool, "scan", [=](std::stop_token) -> Result<Scanned> {
      auto status = scan_file(folder, manifest->payload().files[i], *progress, scans);
      // Given back as soon as the file is done, without waiting for the closure to be destroyed;
      // the loop above may be blocked on this slot.
      held->release();
      if (!status) return fail(std::move(status).error());
      return Scanned{i, *status};
    });
  }
  while (auto done = group.join_next()) {
    // Three layers are unwrapped here: whether a task was left to join, whether the worker itself
    // ran to its end, and whether the scan succeeded. The first failure of either kind cancels the
    // other scans.
    if (!*done) return abandon(worker_failed_error(done->error()));
    if (!**done) return abandon(std::move(**done).error());
    const Scanned& s = ***done;
    if (s.status == FileScanStatus::missing) report.missing.push_back(files[s.index].path);
    if (s.status == FileScanStatus::damaged) report.damaged.push_back(files[s.index].path);
  }
  // Scans finish in varying order; sorting makes the report the same for the same damage.
  std::sort(report.missing.begin(), report.missing.end());
  std::sort(report.damaged.begin(), report.damaged.end());
  return report;
}

Result<RepairOutcome> repair_build(std::shared_ptr<Engine> engine, std::string channel,
                                   std::shared_ptr<const RemoteConfig> config, std::shared_ptr<TaskProgress> progress,
                                   runtime::CancelToken cancel, const JobOptions& options) {
  TRY_VOID(check_channel_name(channel));
  auto lock = TRY(acquire_install_lock(engine->dirs.root));
  // Comes before the lookup below, since it is given the install state and the lookup must see the
  // result.
  TRY_VOID(take_in_data_folder(engine->dirs, build_trust(*engine), engine->install_state));
  auto installed = engine->install_state.installed_build(channel);
  if (!installed) return fail(not_installed_error());
  const fs::path folder = engine->dirs.builds / installed->dir;
  auto log = log::get("tamberol_core::engine");

  // Once false, even a folder with no damaged files goes through the full install, as the early
  // return needs a usable stored manifest.
  bool stored_usable = true;
  std::shared_ptr<const manifest::VerifiedManifest> manifest;
  if (auto stored = manifest::load_build_manifest(engine->dirs, engine->trusted_keys, *installed)) {
    manifest = std::move(*stored);
  } else {
    log->warn("stored manifest of {} unusable ({}); downloading it", installed->dir, error_text(stored.error()));
    // Without a configuration there is nowhere to download from, so the caller gets the reason the
    // stored manifest failed.
    if (!config) return fail(std::move(stored).error());
    ManifestFetch fetch{engine->download_client, config->files_base_url, engine->max_attempts, options.sleeper};
    // The hard limit stands in for an announced size, so the body may be up to 8 MiB. The bytes
    // arrive unchecked and are verified against the recorded digest next.
    auto bytes = TRY(fetch_manifest(fetch, installed->manifest_sha256, kManifestBodyLimit, cancel));
    auto verified = TRY(manifest::verify_manifest(bytes, installed->manifest_sha256, engine->trusted_keys));
    manifest = std::make_shared<const manifest::VerifiedManifest>(std::move(verified));
    stored_usable = false;
  }

  RepairReport report = TRY(scan_build(*engine->blocking_pool, folder, manifest, progress, cancel));
  if (report.missing.empty() && report.damaged.empty() && stored_usable) {
    if (TRY(restore_build_record(folder, *installed, *manifest))) {
      log->warn("rewrote the build record of {}", installed->dir);
    }
    return RepairOutcome{*installed, std::move(report), false};
  }
  log->warn("repairing {}: {} missing, {} damaged", installed->dir, report.missing.size(), report.damaged.size());
  // Only this point needs the configuration, so a check that finds nothing wrong also works
  // offline.
  if (!config) return fail(offline_error("repair needs a connection to download damaged files"));

  // Version "1.4.2" with seq 37 gives "1.4.2_37".
  const std::string target = fmt::format("{}_{}", manifest->payload().version, manifest->payload().seq);
  std::vector<ReuseSource> sources;
  // The damaged folder is still worth reading: prepare_file hashes each chunk before use, so
  // intact ones are saved from a download. The filter below keeps the folder from being listed
  // twice.
  sources.push_back(ReuseSource{folder, manifest->payload(), false});
  for (auto& source : collect_reuse_sources(*engine, target)) {
    if (!same_folder(source.folder, folder)) sources.push_back(std::move(source));
  }
  InstallContext ctx = make_install_context(*engine, *config, progress, cancel);
  ctx.sleeper = options.sleeper;
  const fs::path staged = TRY(install_build(std::move(sources), ctx, manifest, channel, options.staging));
  // The commit has not begun here, so stopping leaves the channel's record pointing at the
  // installed build.
  if (cancel.is_cancelled()) return fail(cancelled_error());

  progress->set_phase(TaskPhase::finalizing);
  // Decided after the staging, which can take long, so that a game started in the meantime is
  // taken into account.
  const CommitPolicy policy = repair_policy(*engine, channel, *installed, target);
  const BuildRecord record = TRY(spawn_commit_build(*engine, staged, manifest, channel, policy, options.commit));
  // Unlike record_installed_build, this leaves the previous build alone: a repaired copy in a new
  // folder must not push the damaged one into its place. The highest seq only ever rises, so with
  // max_seq 40 a repair of seq 37 leaves 40.
  TRY_VOID(record_committed_build(*engine, record, cancel, [&](StateFile& state) -> Status {
    ChannelState& cs = state.channels[channel];
    cs.installed = record;
    cs.max_seq = std::max(cs.max_seq, record.seq);
    return {};
  }));
  // Runs after the new record is in place; before that, the state would still name the old folder
  // as installed.
  cleanup_build_dirs(*engine);
  return RepairOutcome{record, std::move(report), true};
}

}  // namespace tamberol::core
