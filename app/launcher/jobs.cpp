#include "app/launcher/jobs.h"

#include <exception>

#include <fmt/format.h>

#include "core/install/install_job.h"
#include "core/install/repair.h"

namespace tamberol::launcher {
namespace {

using JobBody = std::function<core::InstallOutcome()>;

void spawn_job(const std::shared_ptr<Launcher>& launcher, TaskKind kind, std::shared_ptr<const core::RemoteConfig> config,
               JobBody body) {
  auto run = [launcher, kind, config, body = std::move(body)](std::stop_token stop) {
    // The launcher's own idle cleanup may hold the install lock right now: the job waits for it rather than
    // fail as if another launcher were updating the game.
    if (!launcher->cleanup_turn().wait_out(stop)) {
      finish_task(*launcher, kind, core::fail(core::cancelled_error()), config);
      return;
    }
    run_job(*launcher, kind, config, body);
    // A run that could not write its marker has left its figure in memory; one that ended abruptly, or
    // only began and left an older marker behind its files, is counted now.
    settle_paused_downloads(*launcher, stop);
  };
  if (!launcher->spawn(fmt::format("job-{}", task_kind_text(kind)), std::move(run))) {
    finish_task(*launcher, kind, core::fail(core::cancelled_error()), std::move(config));
  }
}

}  // namespace

void run_job(Launcher& launcher, TaskKind kind, std::shared_ptr<const core::RemoteConfig> config, const JobBody& work) {
  core::InstallOutcome outcome = core::fail(core::internal_error("the job gave no outcome"));
  try {
    outcome = work();
  } catch (const std::exception& e) {
    outcome = core::fail(core::internal_error(fmt::format("{} job failed: {}", task_kind_text(kind), e.what())));
  } catch (...) {
    outcome = core::fail(core::internal_error(fmt::format("{} job failed", task_kind_text(kind))));
  }
  finish_task(launcher, kind, std::move(outcome), std::move(config));
}

void spawn_install_job(const std::shared_ptr<Launcher>& launcher, TaskKind kind, std::string channel,
                       std::shared_ptr<const core::RemoteConfig> config, std::shared_ptr<core::TaskProgress> progress,
                       core::runtime::CancelToken cancel) {
  auto engine = launcher->engine();
  spawn_job(launcher, kind, config,
            [engine, channel = std::move(channel), config, progress = std::move(progress), cancel = std::move(cancel)] {
              return core::install_outcome(core::install_or_update(engine, channel, config, progress, cancel));
            });
}

void spawn_repair_job(const std::shared_ptr<Launcher>& launcher, std::string channel,
                      std::shared_ptr<const core::RemoteConfig> config, std::shared_ptr<core::TaskProgress> progress,
                      core::runtime::CancelToken cancel) {
  auto engine = launcher->engine();
  spawn_job(launcher, TaskKind::repair, config,
            [engine, channel = std::move(channel), config, progress = std::move(progress),
             cancel = std::move(cancel)]() -> core::InstallOutcome {
              auto repaired = core::repair_build(engine, channel, config, progress, cancel);
              if (!repaired) return core::fail(std::move(repaired).error());
              return repaired->record.version;
            });
}

}  // namespace tamberol::launcher
