#include <limits>
#include <optional>

#include "app/launcher/snapshot.h"
#include "app/launcher/snapshot_json.h"
#include "app/loops/loops.h"
#include "core/log/log.h"

namespace tamberol::launcher {
namespace {

using std::chrono::milliseconds;

// Waits for notifications without a deadline of interest; a wait that runs out just starts again.
constexpr milliseconds kIdleWait = std::chrono::hours(24);

// What the taskbar shows: a job's percentage, or none for off.
using TaskbarPercent = std::optional<uint64_t>;

// The 100 ms grid counted from the emitter's start; missed ticks are dropped, not delivered in a burst.
class Tick {
 public:
  explicit Tick(MonoTime start) : start_(start), due_(start) {}
  MonoTime due() const { return due_; }
  // The tick has fired at `now`: the next one is the first grid point after it.
  void fired(MonoTime now) {
    const auto periods = now < start_ ? 0 : (now - start_) / kSnapshotTick + 1;
    due_ = start_ + periods * kSnapshotTick;
  }

 private:
  MonoTime start_;
  MonoTime due_;
};

enum class Woken { change, tick, stopped };

Woken wait_for_change(Launcher& launcher, Tick& tick, bool job_running, std::stop_token& stop) {
  LauncherClock& clock = launcher.clock();
  while (true) {
    milliseconds wait = kIdleWait;
    if (job_running) {
      wait = std::max(milliseconds::zero(),
                      std::chrono::ceil<milliseconds>(tick.due() - clock.monotonic()));
    }
    switch (clock.wait_for(launcher.snapshot_notify, wait, stop)) {
      case LauncherClock::WaitResult::notified: return Woken::change;
      case LauncherClock::WaitResult::cancelled: return Woken::stopped;
      case LauncherClock::WaitResult::timed_out:
        if (!job_running) continue;
        tick.fired(clock.monotonic());
        return Woken::tick;
    }
  }
}

// Emits the snapshot; returns what the taskbar should show for it.
TaskbarPercent emit_snapshot(Launcher& launcher) {
  const LauncherSnapshot snapshot = build_snapshot(launcher);
  if (auto sent = launcher.shell().emit("launcher://snapshot", serialize_snapshot(snapshot)); !sent) {
    core::log::get("tamberol_launcher::launcher")->warn("cannot emit snapshot: {}", sent.error());
  }
  if (!snapshot.task) return std::nullopt;
  return task_percent(snapshot.task->progress.bytes_done, snapshot.task->progress.bytes_total);
}

// `shown` is none before the first update.
void update_taskbar(Launcher& launcher, std::optional<TaskbarPercent>& shown, TaskbarPercent percent) {
  if (shown && *shown == percent) return;
  if (percent) {
    set_taskbar_progress(launcher, TaskbarState::normal, *percent);
  } else {
    set_taskbar_progress(launcher, TaskbarState::off, 0);
  }
  shown.emplace(percent);
}

}  // namespace

uint64_t task_percent(uint64_t bytes_done, uint64_t bytes_total) {
  if (bytes_total == 0) return 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t scaled = bytes_done > kMax / 100 ? kMax : bytes_done * 100;
  return std::min<uint64_t>(scaled / bytes_total, 100);
}

void run_snapshot_emitter(Launcher& launcher, std::stop_token stop) {
  Tick tick(launcher.clock().monotonic());
  std::optional<TaskbarPercent> shown;
  while (!stop.stop_requested()) {
    const bool job_running = launcher.with_lock([](LauncherState& s) { return s.task.has_value(); });
    if (wait_for_change(launcher, tick, job_running, stop) == Woken::stopped) return;
    update_taskbar(launcher, shown, emit_snapshot(launcher));
    // Not cut short by notifications: they are kept and end the next wait at once.
    if (!launcher.clock().sleep_for(kSnapshotPause, stop)) return;
  }
}

}  // namespace tamberol::launcher
