#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/launcher/launcher.h"

namespace tamberol::launcher {

// Runs work and ends the job with finish_task exactly once: with work's outcome, or, when work throws, with
// an internal error naming the job. Runs on the calling thread.
void run_job(Launcher& launcher, TaskKind kind, std::shared_ptr<const core::RemoteConfig> config,
             const std::function<core::InstallOutcome()>& work);

// The install or update job on a thread of its own (never on the engine's blocking pool, whose jobs must not
// wait for each other). When the launcher no longer starts threads the job ends at once as cancelled.
void spawn_install_job(const std::shared_ptr<Launcher>& launcher, TaskKind kind, std::string channel,
                       std::shared_ptr<const core::RemoteConfig> config, std::shared_ptr<core::TaskProgress> progress,
                       core::runtime::CancelToken cancel);

// The repair job of the channel's installed build, on a thread of its own; config may be null (it is needed
// only when files must be downloaded).
void spawn_repair_job(const std::shared_ptr<Launcher>& launcher, std::string channel,
                      std::shared_ptr<const core::RemoteConfig> config, std::shared_ptr<core::TaskProgress> progress,
                      core::runtime::CancelToken cancel);

}  // namespace tamberol::launcher
