/*
 * Carries an install or update from the channel check to the final cleanup. Under the install lock
 * it first brings the recorded state up to date, then decides from it whether the offered release
 * is refused, already installed or to be fetched. A build then passes through manifest, staging,
 * commit and record, in that order, so its record is written only after the commit has returned
 * it. A cancellation is honoured up to the commit; after that the token reaches only the wait for
 * state.json.
 */
#include "core/install/install_job.h"

#include <fmt/format.h>

#include "core/engine/install_lock.h"
#include "core/engine/worker_failed.h"
#include "core/install/adopt_builds.h"
#include "core/install/cleanup.h"
#include "core/install/installed_build.h"
#include "core/install/manifest_download.h"
#include "core/install/reuse_sources.h"
#include "core/log/log.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

// Version 1.4.0 with seq 57 gives "1.4.0_57", the first name commit_build tries. The lookup of
// stored manifests and the choice of commit policy depend on the two staying the same.
std::string build_name(std::string_view version, uint64_t seq) { return fmt::format("{}_{}", version, seq); }

Error rollback_error(uint64_t offered, uint64_t max_seq) {
  return Error{ErrorKind::rollback, "rollback_rejected", "The server offered an older build than the one you already have.",
               fmt::format("offered seq {}, installed seq {}", offered, max_seq), false};
}

Result<std::shared_ptr<const manifest::VerifiedManifest>> obtain_manifest(const Engine& engine, const RemoteConfig& config,
                                                                          std::string_view channel,
                                                                          const ReleaseBuild& build,
                                                                          const runtime::CancelToken& cancel,
                                                                          const JobOptions& options) {
  const std::string name = build_name(build.release->version, build.release->seq);
  std::shared_ptr<const manifest::VerifiedManifest> found;
  // The staging folder comes first, so a resumed download finds its own manifest before a
  // committed build is looked at. Both are asked for the digest the release names, and the network
  // is used only if neither has it.
  for (const fs::path& folder : {engine.dirs.staging / name, engine.dirs.builds / name}) {
    if ((found = manifest::stored_manifest_in(folder, build.build.manifest_sha256, engine.trusted_keys))) break;
  }
  if (!found) {
    ManifestFetch fetch{engine.download_client, config.files_base_url, engine.max_attempts, options.sleeper};
    auto bytes = TRY(fetch_manifest(fetch, build.build.manifest_sha256, build.build.manifest_size, cancel));
    auto verified = TRY(manifest::verify_manifest(bytes, build.build.manifest_sha256, engine.trusted_keys));
    found = std::make_shared<const manifest::VerifiedManifest>(std::move(verified));
  }
  // Runs for stored and downloaded manifests alike, so a copy from disk must also fit this
  // channel, platform and release.
  TRY_VOID(check_manifest_pointer(found->payload(), channel, engine.platform_key, *build.release));
  return found;
}

// Allows replacement only when no channel lists the name as its installed or previous build and no
// registered instance uses it. The channels are all searched, not just the one being installed,
// because their builds share one folder. In the other cases an existing folder stays as it is, and
// commit_build either reuses it or takes a new name.
CommitPolicy choose_commit_policy(const Engine& engine, const std::string& name) {
  const StateFile state = engine.install_state.clone();
  for (const auto& [channel, cs] : state.channels) {
    if ((cs.installed && cs.installed->dir == name) || (cs.previous && cs.previous->dir == name)) {
      return CommitPolicy::reuse_if_identical;
    }
  }
  if (builds_in_use(*engine.instance_registry).contains(name)) return CommitPolicy::reuse_if_identical;
  return CommitPolicy::replace;
}

}  // namespace

Status check_channel_name(std::string_view channel) {
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  // The empty test must come first, since front() may not be called on an empty view. "beta-2"
  // passes, while "-beta" and "Beta" do not.
  bool ok = !channel.empty() && channel.size() <= 32 && channel.front() != '-';
  for (char c : channel) ok = ok && allowed(c);
  if (ok) return {};
  return fail(Error{ErrorKind::invalid_data, "invalid_channel", fmt::format("{} is not a valid channel.", channel), "",
                    false});
}

Result<BuildRecord> spawn_commit_build(const Engine& engine, const fs::path& staging,
                                       std::shared_ptr<const manifest::VerifiedManifest> manifest,
                                       std::string_view channel, CommitPolicy policy, const CommitSteps& steps) {
  // The task captures its own copies, including a string made from the channel view, so nothing it
  // uses refers to the caller's arguments.
  auto job = engine.blocking_pool->spawn_blocking(
      "commit", [dirs = engine.dirs, staging, manifest = std::move(manifest), channel = std::string(channel), policy,
                 steps] { return commit_build(dirs, staging, *manifest, channel, policy, steps); });
  auto done = job.wait();
  // A failure of the pool task itself is reported here; an error from commit_build is passed on by
  // the return below.
  if (!done) return fail(worker_failed_error(done.error()));
  return std::move(*done);
}

Status record_committed_build(Engine& engine, const BuildRecord& record, const runtime::CancelToken& cancel,
                              const std::function<Status(StateFile&)>& change) {
  auto recorded = engine.install_state.update_until_done(change, cancel.token());
  // Only logged as a special case: the error is still returned, so install_or_update ends there
  // without its closing cleanup, although the build is on disk.
  if (!recorded && recorded.error().kind == ErrorKind::cancelled) {
    log::get("tamberol_core::engine")
        ->warn("stopped waiting for state.json to record {}; the build stays committed", record.dir);
  }
  return recorded;
}

Result<BuildRecord> install_or_update(std::shared_ptr<Engine> engine, std::string channel,
                                      std::shared_ptr<const RemoteConfig> config, std::shared_ptr<TaskProgress> progress,
                                      runtime::CancelToken cancel, const JobOptions& options) {
  TRY_VOID(check_channel_name(channel));
  // The release comes from this configuration but is recorded under the channel argument, so a
  // mismatch would put one channel's build in another's record.
  if (config->channel != channel) {
    return fail(internal_error(fmt::format("config for {} used to install {}", config->channel, channel)));
  }
  // Held in a local until the function returns, so the state update and the cleanup are covered as
  // well.
  auto lock = TRY(acquire_install_lock(engine->dirs.root));
  progress->reset();
  // Another launcher on the data folder may have installed since this one read the state, and a job that
  // ended inside or just after its commit may have left a build to record.
  TRY_VOID(take_in_data_folder(engine->dirs, build_trust(*engine), engine->install_state));

  auto build = TRY(require_build(platform_build_for(*config, engine->platform_key)));
  const Release& release = *build.release;
  // Read only after the data folder was taken in, so that builds recorded by that step count in
  // the checks below. A channel without an entry starts from a default state.
  const ChannelState current = [&] {
    const StateFile state = engine->install_state.clone();
    auto it = state.channels.find(channel);
    return it == state.channels.end() ? ChannelState{} : it->second;
  }();
  // Compares with the highest seq the channel has had, not with the installed one: with max_seq 57
  // an offer of 56 is refused, while 57 goes on to the next check.
  if (release.seq < current.max_seq) return fail(rollback_error(release.seq, current.max_seq));
  // The same seq must mean the same manifest. A different digest is a conflict that is marked as
  // not retryable; an equal one returns the existing record at once, unless reinstalls_installed
  // asks for the build to be made again.
  if (current.installed && current.installed->seq == release.seq) {
    if (current.installed->manifest_sha256 != build.build.manifest_sha256) {
      Error e = integrity_error("release_conflict",
                                fmt::format("seq {} is already installed with a different manifest", release.seq));
      e.retryable = false;
      return fail(std::move(e));
    }
    if (!reinstalls_installed(engine->dirs, *current.installed, release.seq, build.build.manifest_sha256)) {
      return *current.installed;
    }
  }

  auto step = [&](std::string_view name) {
    if (options.on_step) options.on_step(name);
  };
  auto manifest = TRY(obtain_manifest(*engine, *config, channel, build, cancel, options));
  step("manifest");
  const std::string name = build_name(manifest->payload().version, manifest->payload().seq);
  InstallContext ctx = make_install_context(*engine, *config, progress, cancel);
  ctx.sleeper = options.sleeper;

  auto staged = install_build(collect_reuse_sources(*engine, name), ctx, manifest, channel, options.staging);
  // Lack of space is the one staging error that gets a second try, and only one. If pruning
  // reports that it removed nothing, the first error is returned. The reuse sources are collected
  // afresh because pruning may have deleted folders in the earlier list.
  if (!staged && staged.error().code == "insufficient_space") {
    if (!prune_previous_builds(*engine)) return fail(std::move(staged).error());
    log::get("tamberol_core::engine")->info("freed space by removing previous builds; retrying");
    staged = install_build(collect_reuse_sources(*engine, name), ctx, manifest, channel, options.staging);
  }
  if (!staged) return fail(std::move(staged).error());
  // The last point at which a cancellation stops the job with nothing committed.
  if (cancel.is_cancelled()) return fail(cancelled_error());
  step("staged");

  // From here on the job runs to its end: a build that is committed is also recorded, here or (when the job
  // is cancelled while another launcher keeps state.json) by the next cleanup or job.
  progress->set_phase(TaskPhase::finalizing);
  // Decided after the download, which can take long, so that it reflects the channels and running
  // instances as they are just before the commit.
  const CommitPolicy policy = choose_commit_policy(*engine, name);
  const BuildRecord record = TRY(spawn_commit_build(*engine, *staged, manifest, channel, policy, options.commit));
  step("committed");

  TRY_VOID(record_committed_build(*engine, record, cancel, [&](StateFile& state) -> Status {
    // The subscript creates the channel's entry on a first install.
    record_installed_build(state.channels[channel], record);
    return {};
  }));
  log::get("tamberol_core::engine")
      ->info("installed {} {} (seq {}) into {}", channel, record.version, record.seq, record.dir);
  // Comes after the record is stored, so a failure to store it returns before any cleanup here.
  cleanup_build_dirs(*engine);
  return record;
}

}  // namespace tamberol::core
