#include "app/loops/loops.h"
#include "core/install/cleanup.h"
#include "core/log/log.h"

namespace tamberol::launcher {
namespace {

// Cleans when no job runs; true when it did. The turn is taken before the look at the job slot, so a job
// starting now either is seen here or waits in its wait_out until the cleanup is over.
bool clean_when_idle(Launcher& launcher) {
  CleanupTurn::Held turn = launcher.cleanup_turn().take();
  if (launcher.with_lock([](LauncherState& s) { return s.task.has_value(); })) return false;
  // A raw pointer: the wait below outlasts the job's use of it, and a shared one captured here could be the
  // last reference, dropped (and the engine destroyed) on a pool thread.
  core::Engine* engine = launcher.engine().get();
  auto job = engine->blocking_pool->spawn_blocking("idle cleanup", [engine] { core::cleanup_under_lock(*engine); });
  if (auto done = job.wait(); !done) {
    core::log::get("tamberol_launcher::launcher")->debug("idle cleanup: {}", done.error().text);
  }
  return true;
}

}  // namespace

void run_idle_maintenance(Launcher& launcher, std::stop_token stop) {
  LauncherClock& clock = launcher.clock();
  const MonoTime started = clock.monotonic();
  bool cleaned = false;
  while (clock.sleep_for(kPruneInterval, stop)) {
    if (core::prune_dead_instances(*launcher.engine()->instance_registry)) launcher.snapshot_notify.notify_one();
    reload_shared_files(launcher);
    const MonoTime now = clock.monotonic();
    if (!cleaned && now >= started && now - started >= kCleanupDelay) cleaned = clean_when_idle(launcher);
  }
}

void show_ui_fallback(Launcher& launcher, std::stop_token stop) {
  if (launcher.clock().sleep_for(kUiFallbackDelay, stop)) mark_ui_ready(launcher);
}

}  // namespace tamberol::launcher
