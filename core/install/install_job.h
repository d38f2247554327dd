#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/config/remote_config.h"
#include "core/engine/engine.h"
#include "core/engine/progress.h"
#include "core/errors/error.h"
#include "core/install/commit.h"
#include "core/install/staging.h"
#include "core/manifest/verify.h"
#include "core/runtime/cancel.h"
#include "core/state/state.h"

namespace tamberol::core {

// What a finished install, update or repair hands to the launcher: the installed version, or the error
// (a cancellation is the error of kind cancelled).
using InstallOutcome = Result<std::string>;

inline InstallOutcome install_outcome(const Result<BuildRecord>& result) {
  if (!result) return fail(result.error());
  return result->version;
}

// What a job takes from its surroundings beyond the engine; tests replace them.
struct JobOptions {
  StagingOptions staging;
  // The manifest download's back-off waits.
  std::shared_ptr<runtime::Sleeper> sleeper = runtime::real_sleeper();
  // Told when the job passes a step ("manifest", "staged", "committed"), for tests that stop it there.
  std::function<void(std::string_view step)> on_step;
  // The commit's renames, for tests that stop it inside.
  CommitSteps commit;
};

// "{} is not a valid channel." unless the name is 1 to 32 of a-z, 0-9 and '-', not starting with '-'.
Status check_channel_name(std::string_view channel);

// Runs the commit on the engine's blocking pool and waits for it.
Result<BuildRecord> spawn_commit_build(const Engine& engine, const std::filesystem::path& staging,
                                       std::shared_ptr<const manifest::VerifiedManifest> manifest,
                                       std::string_view channel, CommitPolicy policy, const CommitSteps& steps = {});

// Records a committed build in state.json with the change given. The job is past its point of no return, so
// it waits however long another launcher keeps the file's lock (a slow disk, a launcher that has stopped);
// only the job's cancellation ends the wait, and the build then stays committed: the next cleanup or job
// records it when it is newer than the channel's installed build (take_in_data_folder).
Status record_committed_build(Engine& engine, const BuildRecord& record, const runtime::CancelToken& cancel,
                              const std::function<Status(StateFile&)>& change);

// Brings the channel's installed build to the release the configuration offers for this platform: takes
// the install lock, refuses an older release than the channel has had, obtains and verifies the manifest
// (a stored copy when one is usable), stages and downloads the build (pruning previous builds and trying
// once more when the disk is short), commits it, records it in state.json and cleans the data folder.
// Returns the channel's installed record. A cancellation before the commit gives "Cancelled." and keeps
// the staging folder for a resume; the commit and the cleanup always run to their end, and so does the
// state update unless another launcher holds state.json until the job is cancelled.
Result<BuildRecord> install_or_update(std::shared_ptr<Engine> engine, std::string channel,
                                      std::shared_ptr<const RemoteConfig> config, std::shared_ptr<TaskProgress> progress,
                                      runtime::CancelToken cancel, const JobOptions& options = {});

}  // namespace tamberol::core
