#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "app/launcher/launcher.h"

namespace tamberol::launcher {

class LauncherSelfUpdate;

inline constexpr std::chrono::milliseconds kSnapshotTick{100};
inline constexpr std::chrono::milliseconds kSnapshotPause{80};
inline constexpr std::chrono::seconds kNoConfigPollInterval{600};
inline constexpr std::chrono::seconds kFirstRefreshBackoff{15};
inline constexpr std::chrono::seconds kMaxRefreshBackoff{300};
inline constexpr std::chrono::seconds kStatusPollInterval{60};
inline constexpr std::chrono::seconds kPruneInterval{5};
inline constexpr std::chrono::seconds kCleanupDelay{20};
inline constexpr std::chrono::seconds kUiFallbackDelay{3};

// The background loops of the launcher. Each runs on a thread of the launcher until its stop token is
// stopped; every wait is on the launcher's clock and ends at once on stop.

// One snapshot per change or burst of changes, about ten a second while a job runs, none while idle; keeps
// the taskbar progress in step with the job.
void run_snapshot_emitter(Launcher& launcher, std::stop_token stop);
// Fetches the selected channel's configuration at once, then every poll interval; backs off after failures
// and fetches at once on a channel change.
void run_config_refresh_loop(Launcher& launcher, std::stop_token stop);
// Fetches the server status every 60 s and on status_notify while the main window is visible and not
// minimised.
void run_status_loop(Launcher& launcher, std::stop_token stop);
// Drops ended game instances every 5 s, and cleans the data folder once, at least 20 s after start while no
// job runs.
void run_idle_maintenance(Launcher& launcher, std::stop_token stop);
// Shows the main window 3 s after start unless the page has asked for it already.
void show_ui_fallback(Launcher& launcher, std::stop_token stop);

// The wait of the configuration refresh after a fetch: the poll interval after a success, else the back-off
// for `failures` failures in a row (15, 30, 60, 120, then 240 s), at most the interval and 300 s.
std::chrono::seconds refresh_wait(bool succeeded, uint32_t failures, std::chrono::seconds poll_interval);

// The taskbar percentage of a job: bytes_done × 100 ÷ bytes_total, saturating, at most 100, 0 for no total.
uint64_t task_percent(uint64_t bytes_done, uint64_t bytes_total);

// Starts the background tasks on the launcher's threads in their order: the snapshot emitter, the
// configuration refresh, the status poll, idle maintenance, the one look at paused downloads whose markers
// are behind their files, the self-update loop (when an updater is given) and the window fallback.
void start_background_loops(const std::shared_ptr<Launcher>& launcher, std::shared_ptr<LauncherSelfUpdate> updater);

}  // namespace tamberol::launcher
