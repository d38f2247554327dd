/*
 * Passes the launcher's waits on to the core runtime, with the stop token moved along so that a
 * stop request can end them early.
 */
#include "app/launcher/clock.h"

#include "core/runtime/sleep.h"

namespace tamberol::launcher {

bool SystemLauncherClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  return core::runtime::sleep_for(duration, std::move(stop));
}

LauncherClock::WaitResult SystemLauncherClock::wait_for(core::runtime::Notify& notify,
                                                        std::chrono::milliseconds duration, std::stop_token stop) {
  // A negative wait, say -5 ms, becomes 0.
  if (duration < std::chrono::milliseconds::zero()) duration = std::chrono::milliseconds::zero();
  return notify.wait_for(duration, std::move(stop));
}

}  // namespace tamberol::launcher
