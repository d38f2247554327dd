/*
 * Keeps the remote configuration fresh: each round fetches for the current channel, picks a wait
 * with refresh_wait and sleeps until it ends, refresh_notify fires or a stop comes.
 */
#include <algorithm>
#include <limits>

#include "app/loops/loops.h"
#include "core/remote/fetch_config.h"

namespace tamberol::launcher {

std::chrono::seconds refresh_wait(bool succeeded, uint32_t failures, std::chrono::seconds poll_interval) {
  if (succeeded || failures == 0) return poll_interval;
  // The third failure gives 15 x 4 = 60 s, or 30 s when the poll interval is 30. The exponent
  // stops at 4, which keeps the shift defined for any count.
  const auto backoff = kFirstRefreshBackoff * (1u << std::min<uint32_t>(failures - 1, 4));
  return std::min({backoff, poll_interval, std::chrono::seconds(kMaxRefreshBackoff)});
}

void run_config_refresh_loop(Launcher& launcher, std::stop_token stop) {
  uint32_t failures = 0;
  while (!stop.stop_requested()) {
    const std::string channel = current_channel(launcher);
    const bool succeeded = core::fetch_config(launcher, launcher.remote(), channel, stop).has_value();
    if (stop.stop_requested()) return;
    if (succeeded) {
      failures = 0;
    } else if (failures < std::numeric_limits<uint32_t>::max()) {
      // Held at the maximum, since wrapping to 0 would read as no failure in refresh_wait.
      ++failures;
    }
    const std::chrono::seconds interval = launcher.with_lock([](LauncherState& s) {
      if (!s.config || !s.config->config) return std::chrono::seconds(kNoConfigPollInterval);
      return std::chrono::seconds(s.config->config->poll_interval_secs);
    });
    const auto wait = refresh_wait(succeeded, failures, interval);
    if (launcher.clock().wait_for(launcher.refresh_notify, wait, stop) == LauncherClock::WaitResult::cancelled) return;
  }
}

}  // namespace tamberol::launcher
