/*
 * Keeps the launcher's shared state and carries a job from its start to its end. start_task fills
 * the single task slot and returns the progress and the cancel token; finish_task empties the slot
 * and records the outcome. Window requests and the discard of a paused download happen after the
 * state lock is released, since they may take time or wait for a turn. start_task, finish_task and
 * record_error wake snapshot_notify last, when the new state is already in place.
 */
#include "app/launcher/launcher.h"

#include <algorithm>

#include "app/launcher/errors.h"
#include "app/launcher/task_threads.h"
#include "core/install/cleanup.h"
#include "core/install/paused_figures.h"
#include "core/log/log.h"
#include "core/platform/disk.h"
#include "core/text/utf8.h"

namespace tamberol::launcher {
namespace {

std::shared_ptr<spdlog::logger> logger() { return core::log::get("tamberol_launcher::launcher"); }

// Stands in when set-up gives no desktop: every request does nothing.
class NoShell final : public Shell {
 public:
  ShellResult emit(std::string_view, std::string) override { return {}; }
  // With no window, set_taskbar_progress returns early and finish_task asks for no attention.
  std::optional<WindowFacts> main_window() override { return std::nullopt; }
  void show_main_window() override {}
  void request_attention() override {}
  ShellResult set_taskbar_progress(TaskbarState, uint64_t) override { return {}; }
  ShellResult open_folder(const std::filesystem::path&) override { return std::unexpected("no desktop"); }
  ShellResult open_uri(std::string_view) override { return std::unexpected("no desktop"); }
  void exit(int) override {}
};

// A clock set before 1970 gives a negative reading, which the cast would turn into a huge number;
// it becomes 0 instead.
uint64_t unix_ms_of(const LauncherClock& clock) { return static_cast<uint64_t>(std::max<int64_t>(0, clock.unix_ms())); }

// Names the errors that a new job makes out of date. start_task clears these, while one recorded
// under "launch" or "game" stays.
bool is_job_action(std::string_view action) { return action == "install" || action == "update" || action == "repair"; }

void log_recorded_error(std::string_view action, const core::Error& error) {
  // Details can carry a game's log tail or a server's words: escaped, they stay on this one line.
  logger()->warn("{} failed: {}", action, core::text::escape_controls(core::error_text(error)));
}

// The error shown to the player from now on, with the next id. Called under the state lock.
void store_error(LauncherState& s, std::string_view action, const core::Error& error, uint64_t at) {
  ++s.error_seq;
  s.error = RecordedError{error.code, error.message, error.details, std::string(action),
                          s.error_seq, at,         error.retryable, error.kind};
}

}  // namespace

// Creates the launcher under a shared_ptr from the start, which shared_from_this in
// check_after_config_refresh relies on.
std::shared_ptr<Launcher> Launcher::create(LauncherInit init) {
  return std::shared_ptr<Launcher>(new Launcher(std::move(init)));
}

// Missing parts of init are filled in: a shell that does nothing, the system clock and a reading
// of the data folder's disk. Members are initialised in the order of their declaration, so engine_
// must be declared before remote_, and version_ before version_text_.
Launcher::Launcher(LauncherInit init)
    : engine_(std::move(init.engine)),
      version_(std::move(init.version)),
      version_text_(core::to_string(version_)),
      shell_(init.shell ? std::move(init.shell) : std::make_shared<NoShell>()),
      clock_(init.clock ? std::move(init.clock) : std::make_shared<SystemLauncherClock>()),
      remote_(core::remote_context(engine_)),
      free_space_(std::move(init.free_space)),
      state_(std::move(init.state)),
      threads_(std::make_unique<TaskThreads>()) {
  // Remote calls get the launcher's own clock, so a test clock given in init governs them as well.
  remote_.clock = clock_;
  if (!free_space_) {
    // The path is captured by value, so the function does not depend on the launcher object. A
    // failed reading becomes an empty value, not 0, which would look like a full disk.
    free_space_ = [root = engine_->dirs.root]() -> std::optional<uint64_t> {
      auto bytes = core::platform::free_bytes(root);
      if (!bytes) return std::nullopt;
      return *bytes;
    };
  }
}

// Also runs after an explicit stop, so stop has to bear a second call.
Launcher::~Launcher() { stop(); }

void Launcher::set_tray(std::shared_ptr<TrayHandle> tray) {
  std::lock_guard lock(tray_mutex_);
  tray_ = std::move(tray);
}

bool Launcher::has_tray() const {
  std::lock_guard lock(tray_mutex_);
  return tray_ != nullptr;
}

void Launcher::set_self_update(std::shared_ptr<SelfUpdate> updater) {
  std::lock_guard lock(update_mutex_);
  self_update_ = std::move(updater);
}

// Returns an owning pointer, so the caller can go on using the updater without the lock even when
// another one is set meanwhile.
std::shared_ptr<SelfUpdate> Launcher::self_update() const {
  std::lock_guard lock(update_mutex_);
  return self_update_;
}

std::optional<uint64_t> Launcher::free_disk_space() { return free_space_(); }

bool Launcher::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  return threads_->spawn(std::move(name), std::move(fn));
}

WorkerPool::Taken Launcher::run_command(CommandLane lane, std::function<void(std::stop_token)> fn) {
  return threads_->run_command(lane, std::move(fn));
}

void Launcher::stop() {
  // The job's own token is what its work watches; the thread's stop token only ends the waits around it.
  with_lock([](LauncherState& s) {
    if (s.task) s.task->cancel.cancel();
  });
  threads_->stop();
}

bool Launcher::stopping() const { return threads_->stopped(); }

// fn runs with the state mutex held and is given only the fields a sync works on, not the task or
// the recorded error.
void Launcher::with_state(const std::function<void(core::SyncFields&)>& fn) {
  std::lock_guard lock(state_mutex_);
  core::SyncFields fields{state_.channel,     state_.config, state_.sync_loading,     state_.sync_offline,
                          state_.disk_free, state_.server, state_.status_fetched_at};
  fn(fields);
}

// Does nothing until an updater has been set.
void Launcher::check_after_config_refresh() {
  if (auto updater = self_update()) updater->check_after_config_refresh(shared_from_this());
}

// Claims the task slot for a new job. After a success the caller must see to it that finish_task
// runs, because the slot stays taken until then and each further start fails as busy.
Result<std::pair<std::shared_ptr<core::TaskProgress>, core::runtime::CancelToken>> start_task(Launcher& launcher,
                                                                                              TaskKind kind,
                                                                                              std::string version) {
  auto progress = std::make_shared<core::TaskProgress>();
  core::runtime::CancelToken cancel;
  const auto now = launcher.clock().monotonic();
  const bool started = launcher.with_lock([&](LauncherState& s) {
    // Test and claim happen under one lock, so of two callers at the same time just one gets the
    // slot.
    if (s.task) return false;
    if (s.error && is_job_action(s.error->action)) s.error.reset();
    ActiveTask task;
    task.kind = kind;
    task.version = std::move(version);
    // The slot and the caller share this progress object and the cancel token, so a cancel through
    // the slot, as in stop, reaches the running work.
    task.progress = progress;
    task.cancel = cancel;
    task.sampled_at = now;
    s.task = std::move(task);
    return true;
  });
  if (!started) return core::fail(download_busy_error());
  logger()->info("{} started", task_kind_text(kind));
  launcher.snapshot_notify.notify_one();
  return std::pair{std::move(progress), std::move(cancel)};
}

// Ends a job in one of three ways: a success is stored as the last install, a failure as the error
// shown, and a cancel leaves both untouched. config is needed only to discard a paused download
// and may be null.
void finish_task(Launcher& launcher, TaskKind kind, core::InstallOutcome outcome,
                 std::shared_ptr<const core::RemoteConfig> config) {
  const bool cancelled = !outcome && outcome.error().kind == core::ErrorKind::cancelled;
  if (outcome) {
    logger()->info("{} of {} finished", task_kind_text(kind), *outcome);
  } else if (cancelled) {
    logger()->info("{} cancelled", task_kind_text(kind));
  } else {
    log_recorded_error(task_kind_text(kind), outcome.error());
  }
  // The slot is emptied in the same take of the lock that records the outcome, so no snapshot shows a
  // launcher with neither the job nor what became of it.
  const uint64_t at = unix_ms_of(launcher.clock());
  const bool discard = launcher.with_lock([&](LauncherState& s) {
    // Read before the reset below, which destroys the task together with its discard wish.
    const bool asked = s.task && s.task->discard;
    s.task.reset();
    s.disk_free = launcher.free_disk_space();
    if (outcome) {
      s.last_install = LastInstall{*outcome, at, kind};
    } else if (!cancelled) {
      store_error(s, task_kind_text(kind), outcome.error(), at);
    }
    return asked;
  });

  if (outcome) {
    // The player is alerted only when a window exists and is in the background or minimized; a
    // focused window already shows the result.
    if (auto window = launcher.shell().main_window(); window && (!window->focused || window->minimized)) {
      launcher.shell().request_attention();
    }
  } else if (cancelled) {
    if (discard && config) {
      // The slot is empty now: a job started meanwhile waits for the discard's turn instead of finding the
      // install lock taken.
      if (auto removed = discard_paused(launcher, *config); !removed) {
        logger()->warn("could not discard the paused download: {}", core::error_text(removed.error()));
      }
    }
  } else {
    // A full bar in the error state makes the failure visible on the taskbar.
    set_taskbar_progress(launcher, TaskbarState::error, 100);
  }
  launcher.snapshot_notify.notify_one();
}

// Waits for its turn, so it can block while the idle cleanup runs; discard_paused_now fails as
// busy instead. The named local holds the turn until the discard has returned.
core::Status discard_paused(Launcher& launcher, const core::RemoteConfig& config) {
  const auto turn = launcher.cleanup_turn().take();
  return core::discard_paused_download(*launcher.engine(), config);
}

core::Status discard_paused_now(Launcher& launcher, const core::RemoteConfig& config) {
  const auto turn = launcher.cleanup_turn().try_take();
  if (!turn) return core::fail(cleanup_busy_error());
  return core::discard_paused_download(*launcher.engine(), config);
}

void settle_paused_downloads(Launcher& launcher, std::stop_token stop) {
  core::runtime::CancelToken cancel;
  // Links the thread's stop token to the cancel token that the core call takes. If stop was
  // already requested, the callback runs at once, here in the constructor. cancel is declared
  // first so that it outlives the callback.
  std::stop_callback on_stop(stop, [&cancel] { cancel.cancel(); });
  if (core::settle_paused_figures(*launcher.engine(), cancel)) launcher.snapshot_notify.notify_one();
}

void record_error(Launcher& launcher, std::string_view action, const core::Error& error) {
  log_recorded_error(action, error);
  const uint64_t at = unix_ms_of(launcher.clock());
  launcher.with_lock([&](LauncherState& s) { store_error(s, action, error, at); });
  launcher.snapshot_notify.notify_one();
}

// Picks up changes to the state and account files on disk and tells whether there were any. A
// state file that fails to load is logged and counts as unchanged.
bool reload_shared_files(Launcher& launcher) {
  core::Engine& engine = *launcher.engine();
  const auto state = engine.install_state.reload();
  if (!state) logger()->debug("state.json: {}", core::error_text(state.error()));
  // Reloaded before the two results are combined; inside the || below it would be skipped whenever
  // the state had changed.
  const bool accounts = engine.account_store->reload();
  const bool changed = (state && *state) || accounts;
  if (changed) launcher.snapshot_notify.notify_one();
  return changed;
}

void mark_ui_ready(Launcher& launcher) {
  // The exchange under the lock lets just the first caller through, so repeated calls neither show
  // the window again nor wake the status loop.
  const bool first = launcher.with_lock([](LauncherState& s) { return !std::exchange(s.ui_shown, true); });
  if (!first) return;
  launcher.shell().show_main_window();
  launcher.status_notify.notify_one();
}

std::string current_channel(Launcher& launcher) {
  return launcher.with_lock([](LauncherState& s) { return s.channel; });
}

void set_taskbar_progress(Launcher& launcher, TaskbarState state, uint64_t percent) {
  Shell& shell = launcher.shell();
  if (!shell.main_window()) return;
  // Off always sends 0, and a percentage above the range is cut, so 130 becomes 100.
  const uint64_t value = state == TaskbarState::off ? 0 : std::min<uint64_t>(percent, 100);
  // A failure is only logged at debug level, since the bar is a mere extra and no job should fail
  // over it.
  if (auto set = shell.set_taskbar_progress(state, value); !set) {
    core::log::get("tamberol_launcher::shell")->debug("taskbar progress: {}", set.error());
  }
}

}  // namespace tamberol::launcher
