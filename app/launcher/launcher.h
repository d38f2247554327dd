#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "app/launcher/cleanup_turn.h"
#include "app/launcher/clock.h"
#include "app/launcher/shell.h"
#include "app/launcher/state.h"
#include "app/launcher/task_threads.h"
#include "core/engine/engine.h"
#include "core/install/install_job.h"
#include "core/remote/config_sink.h"
#include "core/remote/remote_context.h"
#include "core/runtime/notify.h"
#include "core/semver/semver.h"

namespace tamberol::launcher {

class Launcher;

// The launcher's own updater, as the rest of the launcher reaches it (the updater is set once at set-up;
// without one nothing is ever offered).
class SelfUpdate {
 public:
  virtual ~SelfUpdate() = default;
  // Called without the state lock after every stored configuration refresh.
  virtual void check_after_config_refresh(const std::shared_ptr<Launcher>& launcher) = 0;
  // The page's launcher_update_install, run on a worker of its own: checks, then installs what is prepared.
  // A successful installation ends the process, so success is rarely answered; a failure is the error the
  // page receives.
  virtual core::Status install(std::shared_ptr<Launcher> launcher, std::stop_token stop) = 0;
};

// Whatever the desktop keeps for the tray icon; the launcher only asks whether there is one.
class TrayHandle {
 public:
  virtual ~TrayHandle() = default;
};

// What set-up hands to the launcher.
struct LauncherInit {
  std::shared_ptr<core::Engine> engine;
  core::SemVer version;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<LauncherClock> clock;  // null: the system clock
  // The initial state: channel, configuration in force and free space; the rest as a fresh state has it.
  LauncherState state;
  // The free-space query of the data root's volume; null: the operating system's.
  std::function<std::optional<uint64_t>()> free_space;
};

// The one shared object of the application: the engine, the state behind its lock, the notifications
// that wake the loops, and the threads of the jobs, commands and loops it started.
class Launcher final : public core::ConfigSink, public std::enable_shared_from_this<Launcher> {
 public:
  static std::shared_ptr<Launcher> create(LauncherInit init);
  ~Launcher() override;
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  const std::shared_ptr<core::Engine>& engine() const { return engine_; }
  const core::SemVer& version() const { return version_; }
  const std::string& version_text() const { return version_text_; }
  Shell& shell() const { return *shell_; }
  LauncherClock& clock() const { return *clock_; }
  // What the configuration and status fetches need (cache folder, API client, service address, policy,
  // install id, clock).
  const core::RemoteContext& remote() const { return remote_; }

  // Runs fn(LauncherState&) under the state lock and gives its result. fn never waits, sleeps or takes
  // another launcher lock (the engine's state lock may be taken inside, never the other way round).
  template <typename F>
  decltype(auto) with_lock(F&& fn) {
    std::lock_guard lock(state_mutex_);
    return std::forward<F>(fn)(state_);
  }

  core::runtime::Notify snapshot_notify;
  core::runtime::Notify refresh_notify;
  core::runtime::Notify status_notify;

  // The idle cleanup holds it while it cleans; a job calls cleanup_turn().wait_out(stop) after start_task and
  // before it takes the install lock, so the launcher's own cleanup never makes its own job fail as busy.
  CleanupTurn& cleanup_turn() { return cleanup_turn_; }

  void set_tray(std::shared_ptr<TrayHandle> tray);
  bool has_tray() const;

  void set_self_update(std::shared_ptr<SelfUpdate> updater);
  std::shared_ptr<SelfUpdate> self_update() const;

  // Bytes free for the user on the data root's volume; none when the query fails. Takes no lock.
  std::optional<uint64_t> free_disk_space() override;

  // Runs fn on a thread of its own (named for the logs, at most 15 bytes). The token is stopped by stop().
  // A spawn after stop() runs nothing and gives false.
  bool spawn(std::string name, std::function<void(std::stop_token)> fn);
  // Runs fn on the fixed workers of a page command's lane, in turn; full when the lane has no place left.
  WorkerPool::Taken run_command(CommandLane lane, std::function<void(std::stop_token)> fn);
  // Ends the launcher's threads: requests every spawned thread's stop, cancels the running job and waits for
  // each of them (a thread that calls stop() itself is not waited for). Idempotent.
  void stop();
  bool stopping() const;

  // core::ConfigSink
  void with_state(const std::function<void(core::SyncFields&)>& fn) override;
  void wake_snapshot() override { snapshot_notify.notify_one(); }
  void wake_status() override { status_notify.notify_one(); }
  void check_after_config_refresh() override;

 private:
  explicit Launcher(LauncherInit init);

  std::shared_ptr<core::Engine> engine_;
  core::SemVer version_;
  std::string version_text_;
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<LauncherClock> clock_;
  core::RemoteContext remote_;
  std::function<std::optional<uint64_t>()> free_space_;

  std::mutex state_mutex_;
  LauncherState state_;

  mutable std::mutex tray_mutex_;
  std::shared_ptr<TrayHandle> tray_;

  mutable std::mutex update_mutex_;
  std::shared_ptr<SelfUpdate> self_update_;

  CleanupTurn cleanup_turn_;

  std::unique_ptr<TaskThreads> threads_;
};

// The progress and token a new job runs with, or busy "A download is already running." when one runs.
Result<std::pair<std::shared_ptr<core::TaskProgress>, core::runtime::CancelToken>> start_task(
    Launcher& launcher, TaskKind kind, std::string version);

// Ends the running job: logs the outcome, then in one take of the state lock empties the slot, re-reads the
// free space and records the success or the error; a cancellation removes the paused download when asked.
// Cannot fail; call exactly once.
void finish_task(Launcher& launcher, TaskKind kind, core::InstallOutcome outcome,
                 std::shared_ptr<const core::RemoteConfig> config);

// Removes the paused download of the configuration's release in the cleanup's turn, so the launcher's own
// idle cleanup holding the install lock makes it wait instead of failing busy.
core::Status discard_paused(Launcher& launcher, const core::RemoteConfig& config);
// The same without waiting, for the window's thread: busy "The launcher is tidying up its files." while the
// idle cleanup holds its turn.
core::Status discard_paused_now(Launcher& launcher, const core::RemoteConfig& config);

// Works out how far paused downloads got where their markers cannot say (it counts what their staging
// folders hold, on the engine's pool) and wakes the snapshot when it learnt something. Blocking; for a
// thread of the launcher, never the window's. Stop ends the count.
void settle_paused_downloads(Launcher& launcher, std::stop_token stop);

// Makes the error the one shown to the player, with the next id.
void record_error(Launcher& launcher, std::string_view action, const core::Error& error);

// Takes in what another launcher on the data folder saved in state.json and accounts.json since, and wakes
// the snapshot when anything changed; true then. Another launcher's games come in with the instances' prune.
bool reload_shared_files(Launcher& launcher);

// The first call shows the main window and wakes the status loop; later calls do nothing.
void mark_ui_ready(Launcher& launcher);

std::string current_channel(Launcher& launcher);

// The main window's taskbar progress, min(percent, 100); a desktop failure is logged at debug.
void set_taskbar_progress(Launcher& launcher, TaskbarState state, uint64_t percent);

}  // namespace tamberol::launcher
