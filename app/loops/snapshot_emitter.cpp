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

// What the taskbar was last set to: nothing yet, off, or a job's percentage.
struct TaskbarShown {
  bool set = false;
  std::optional<uint64_t> active_percent;  // none: off
};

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

void emit_snapshot(Launcher& launcher) {
  const std::string payload = serialize_snapshot(build_snapshot(launcher));
  if (auto sent = launcher.shell().emit("launcher://snapshot", payload); !sent) {
    core::log::get("tamberol_launcher::launcher")->warn("cannot emit snapshot: {}", sent.error());
  }
}

void update_taskbar(Launcher& launcher, TaskbarShown& shown) {
  const std::optional<uint64_t> percent = launcher.with_lock([](LauncherState& s) -> std::optional<uint64_t> {
    if (!s.task) return std::nullopt;
    if (!s.task->progress) return 0;
    return task_percent(s.task->progress->bytes_done.load(), s.task->progress->bytes_total.load());
  });
  bool set = !shown.set;
  if (shown.set) set = shown.active_percent ? percent != shown.active_percent : percent.has_value();
  if (!set) return;
  if (percent) {
    set_taskbar_progress(launcher, TaskbarState::normal, *percent);
  } else {
    set_taskbar_progress(launcher, TaskbarState::off, 0);
  }
  shown = TaskbarShown{true, percent};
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
  TaskbarShown shown;
  while (!stop.stop_requested()) {
    const bool job_running = launcher.with_lock([](LauncherState& s) { return s.task.has_value(); });
    if (wait_for_change(launcher, tick, job_running, stop) == Woken::stopped) return;
    emit_snapshot(launcher);
    update_taskbar(launcher, shown);
    // Not cut short by notifications: they are kept and end the next wait at once.
    if (!launcher.clock().sleep_for(kSnapshotPause, stop)) return;
  }
}

}  // namespace tamberol::launcher
