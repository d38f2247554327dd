#pragma once

#include <chrono>
#include <stop_token>

#include "core/runtime/notify.h"
#include "core/timeutil/clock.h"

namespace tamberol::launcher {

// Time as the launcher's loops and jobs see it: the two readings of core's clock plus the waits, so that a
// test can run every loop on a clock that moves only when the test moves it.
class LauncherClock : public core::Clock {
 public:
  using WaitResult = core::runtime::Notify::WaitResult;

  // Waits `duration` on the monotonic clock. False when stop was requested first.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
  // Waits until the notification is given (or was pending) or `duration` has passed on the monotonic clock,
  // whichever is first; cancelled when stop was requested first.
  virtual WaitResult wait_for(core::runtime::Notify& notify, std::chrono::milliseconds duration,
                              std::stop_token stop) = 0;
};

// The clock that really waits.
class SystemLauncherClock final : public LauncherClock {
 public:
  int64_t unix_ms() const override { return core::now_unix_ms(); }
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
  WaitResult wait_for(core::runtime::Notify& notify, std::chrono::milliseconds duration,
                      std::stop_token stop) override;
};

}  // namespace tamberol::launcher
