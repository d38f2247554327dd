#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "app/launcher/clock.h"

namespace tamberol::testing {

// A launcher clock that moves only when the test moves it. sleep_for and wait_for end when the test
// advances the monotonic reading to their deadline (wait_for also on its notification), or when stopped.
//
//   FakeLauncherClock clock;
//   std::jthread loop([&](std::stop_token st) { clock.sleep_for(5s, st); ... });
//   clock.await_waiters(1);   // the loop is asleep now
//   clock.advance(5s);        // and wakes
class FakeLauncherClock final : public launcher::LauncherClock {
 public:
  explicit FakeLauncherClock(int64_t unix_ms = 1'750'000'000'000);

  int64_t unix_ms() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
  WaitResult wait_for(core::runtime::Notify& notify, std::chrono::milliseconds duration,
                      std::stop_token stop) override;

  // Moves both readings forward and wakes every wait whose deadline has come.
  void advance(std::chrono::milliseconds by);
  // Moves forward to the earliest deadline of the waits now asleep; false when none sleeps.
  bool advance_to_next_deadline();
  // Sets the wall-clock reading alone (a clock set back, for instance).
  void set_unix_ms(int64_t ms);

  // Waits (in real time, at most `limit`) until at least n sleep_for or wait_for calls are asleep.
  bool await_waiters(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  size_t waiters() const;
  // The deadline of the earliest wait now asleep, as time left from the current reading.
  std::optional<std::chrono::milliseconds> next_wait() const;
  // How many sleep_for and wait_for calls were made so far, and the duration each one asked for.
  std::vector<std::chrono::milliseconds> requested_waits() const;

 private:
  struct Waiter {
    int64_t deadline_ms;
    std::stop_source* wake;  // raised when the deadline comes
  };
  int64_t register_wait(std::chrono::milliseconds duration, std::stop_source& wake, std::list<Waiter>::iterator& at);
  void wake_due_locked();

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  int64_t unix_ms_;
  int64_t mono_ms_ = 1'000'000;
  std::list<Waiter> waiters_;
  std::vector<std::chrono::milliseconds> requested_;
};

}  // namespace tamberol::testing
