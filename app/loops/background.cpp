#include "app/loops/loops.h"
#include "app/updater/self_update.h"

namespace tamberol::launcher {

void start_background_loops(const std::shared_ptr<Launcher>& launcher, std::shared_ptr<LauncherSelfUpdate> updater) {
  // The launcher joins its threads before it goes away, so they may use it by reference; holding it by
  // reference count here would keep it alive for ever.
  Launcher* self = launcher.get();
  launcher->spawn("snapshots", [self](std::stop_token stop) { run_snapshot_emitter(*self, stop); });
  launcher->spawn("config refresh", [self](std::stop_token stop) { run_config_refresh_loop(*self, stop); });
  launcher->spawn("server status", [self](std::stop_token stop) { run_status_loop(*self, stop); });
  launcher->spawn("maintenance", [self](std::stop_token stop) { run_idle_maintenance(*self, stop); });
  launcher->spawn("paused figures", [self](std::stop_token stop) { settle_paused_downloads(*self, stop); });
  if (updater) {
    launcher->spawn("self-update", [self, updater](std::stop_token stop) {
      updater->run_self_update_loop(*self, stop);
    });
  }
  launcher->spawn("ui fallback", [self](std::stop_token stop) { show_ui_fallback(*self, stop); });
}

}  // namespace tamberol::launcher
