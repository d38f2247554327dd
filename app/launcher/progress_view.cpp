/*
 * Turns a running job's raw byte counters into smoothed rates, one overall fraction and an
 * estimate of the time left. sample_speeds keeps its rates and the counters it last used in the
 * ActiveTask, and progress_view reads the rates from there, so a caller who wants a current speed
 * samples first. Both write to the task, so it must not be used from two threads without a lock.
 */
#include "app/launcher/progress_view.h"

#include <algorithm>
#include <cmath>

namespace tamberol::launcher {
namespace {

using core::TaskProgress;

constexpr double kMinSampleSecs = 0.05;
constexpr double kSmoothingSecs = 3.0;
// Rates at or below this are too slow to promise a time left.
constexpr double kEtaMinRate = 1024.0;
// Checking data already on disk counts for an eighth of downloading it.
constexpr double kVerifyWeight = 0.125;

// Moves the old rate towards the new one by a share that grows with dt: from 1000 towards 4000
// after 1 s the share is about 0.28, giving about 1850. The first rate is taken as it is, and a
// counter that went backwards counts as 0 instead of wrapping round.
void smooth(std::optional<double>& speed, uint64_t done, uint64_t sampled, double dt) {
  const double rate = done > sampled ? static_cast<double>(done - sampled) / dt : 0.0;
  if (speed) {
    *speed += (rate - *speed) * (1.0 - std::exp(-dt / kSmoothingSecs));
  } else {
    speed = rate;
  }
}

}  // namespace

core::TaskPhase read_phase(const TaskProgress& progress) {
  const auto raw = static_cast<uint8_t>(progress.current_phase());
  return raw > 3 ? core::TaskPhase::preparing : static_cast<core::TaskPhase>(raw);
}

void sample_speeds(ActiveTask& task, MonoTime now) {
  const TaskProgress& p = *task.progress;
  const uint64_t download_done = TaskProgress::get(p.download_done);
  const uint64_t verify_done = TaskProgress::get(p.verify_done);
  const double dt = now > task.sampled_at ? std::chrono::duration<double>(now - task.sampled_at).count() : 0.0;
  // Leaving sampled_at alone lets short gaps add up: calls 20 ms apart take a sample on the third,
  // at 60 ms. It also keeps a zero dt out of the division in smooth.
  if (dt < kMinSampleSecs) return;
  if (download_done != 0) smooth(task.download_speed, download_done, task.sampled_download, dt);
  if (verify_done != 0) smooth(task.verify_speed, verify_done, task.sampled_verify, dt);
  task.sampled_at = now;
  task.sampled_download = download_done;
  task.sampled_verify = verify_done;
}

ProgressView progress_view(ActiveTask& task) {
  const TaskProgress& p = *task.progress;
  const core::TaskPhase phase = read_phase(p);
  ProgressView v;
  v.bytes_done = TaskProgress::get(p.bytes_done);
  v.bytes_total = TaskProgress::get(p.bytes_total);
  v.download_done = TaskProgress::get(p.download_done);
  v.download_total = TaskProgress::get(p.download_total);
  v.chunks_done = TaskProgress::get(p.chunks_done);
  v.chunks_total = TaskProgress::get(p.chunks_total);
  const uint64_t verify_done = TaskProgress::get(p.verify_done);
  const uint64_t verify_total = TaskProgress::get(p.verify_total);
  const double speed = task.download_speed.value_or(0.0);

  if (phase == core::TaskPhase::finalizing) {
    task.fraction = std::max(task.fraction, 1.0);
    v.fraction = task.fraction;
    v.eta_secs = 0.0;
    return v;
  }

  const auto d = static_cast<double>(std::min(v.download_done, v.download_total));
  const auto vd = static_cast<double>(std::min(verify_done, verify_total));
  // With 800 bytes to download and 1600 to check this is 1000; 400 and 800 of them done give 500 /
  // 1000 = 0.5. A total that grows later would lower the result, which the max below prevents.
  const double denominator = static_cast<double>(v.download_total) + kVerifyWeight * static_cast<double>(verify_total);
  double raw = denominator == 0 ? 0.0 : std::min(1.0, (d + kVerifyWeight * vd) / denominator);
  if (!std::isnan(raw)) task.fraction = std::max(task.fraction, raw);
  v.fraction = task.fraction;

  switch (phase) {
    case core::TaskPhase::verifying:
      // The checking rate says nothing about bytes still to be downloaded, so no time is given
      // until the download is complete.
      if (v.download_done >= v.download_total && task.verify_speed && *task.verify_speed > kEtaMinRate) {
        const uint64_t left = verify_total > verify_done ? verify_total - verify_done : 0;
        v.eta_secs = static_cast<double>(left) / *task.verify_speed;
      }
      break;
    case core::TaskPhase::downloading: {
      v.speed_bps = speed;
      const uint64_t left = v.download_total > v.download_done ? v.download_total - v.download_done : 0;
      if (speed > kEtaMinRate) {
        v.eta_secs = static_cast<double>(left) / speed;
      } else if (v.download_done >= v.download_total) {
        v.eta_secs = 0.0;
      }
      break;
    }
    default:
      break;
  }
  return v;
}

}  // namespace tamberol::launcher
