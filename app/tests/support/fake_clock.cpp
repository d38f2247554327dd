/*
 * Keeps a simulated time for code that sleeps on the launcher clock. A wait registers a deadline
 * with its own stop source, then blocks until the test moves time that far, which raises the
 * source. One mutex guards both readings and the list of waits, and a condition variable announces
 * changes to sleepers and to the waiting test. A woken wait stays listed until its own thread
 * removes it, so counts and deadline searches skip raised sources.
 */
#include "app/tests/support/fake_clock.h"

#include <algorithm>

namespace tamberol::testing {

FakeLauncherClock::FakeLauncherClock(int64_t unix_ms) : unix_ms_(unix_ms) {}

int64_t FakeLauncherClock::unix_ms() const {
  std::lock_guard lock(mutex_);
  return unix_ms_;
}

std::chrono::steady_clock::time_point FakeLauncherClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(mono_ms_));
}

// With the reading at 1,000,000 ms, a 5 s wait gets deadline 1,005,000. Zero or negative durations
// are due now and are woken before the caller blocks, yet are recorded as asked.
int64_t FakeLauncherClock::register_wait(std::chrono::milliseconds duration, std::stop_source& wake,
                                         std::list<Waiter>::iterator& at) {
  std::lock_guard lock(mutex_);
  requested_.push_back(duration);
  const int64_t deadline = mono_ms_ + std::max<int64_t>(0, duration.count());
  at = waiters_.insert(waiters_.end(), Waiter{deadline, &wake});
  if (deadline <= mono_ms_) wake.request_stop();
  changed_.notify_all();
  return deadline;
}

bool FakeLauncherClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::stop_source wake;
  std::list<Waiter>::iterator at;
  register_wait(duration, wake, at);
  std::unique_lock lock(mutex_);
  const std::stop_token woken = wake.get_token();
  // An advance between registration and this point is not lost: the raised source makes the
  // predicate true at once.
  changed_.wait(lock, stop, [&] { return woken.stop_requested(); });
  waiters_.erase(at);
  changed_.notify_all();
  // If the deadline and the caller's stop both came, the stop wins.
  return woken.stop_requested() && !stop.stop_requested();
}

FakeLauncherClock::WaitResult FakeLauncherClock::wait_for(core::runtime::Notify& notify,
                                                          std::chrono::milliseconds duration, std::stop_token stop) {
  std::stop_source wake;
  std::list<Waiter>::iterator at;
  register_wait(duration, wake, at);
  // The caller's stop also ends the wait on the notification.
  std::stop_callback forward(stop, [&wake] { wake.request_stop(); });
  const bool notified = notify.wait(wake.get_token());
  {
    std::lock_guard lock(mutex_);
    // The list holds a pointer to the local wake, so the entry must go before this function
    // returns.
    waiters_.erase(at);
    changed_.notify_all();
  }
  if (notified) return WaitResult::notified;
  return stop.stop_requested() ? WaitResult::cancelled : WaitResult::timed_out;
}

void FakeLauncherClock::wake_due_locked() {
  for (auto& w : waiters_) {
    // Runs the waiter's stop callbacks in this thread with mutex_ held, so they must not call back
    // into this clock.
    if (w.deadline_ms <= mono_ms_) w.wake->request_stop();
  }
  changed_.notify_all();
}

void FakeLauncherClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  unix_ms_ += by.count();
  mono_ms_ += by.count();
  wake_due_locked();
}

bool FakeLauncherClock::advance_to_next_deadline() {
  std::lock_guard lock(mutex_);
  std::optional<int64_t> earliest;
  for (const auto& w : waiters_) {
    if (!w.wake->stop_requested() && (!earliest || w.deadline_ms < *earliest)) earliest = w.deadline_ms;
  }
  if (!earliest) return false;
  const int64_t by = std::max<int64_t>(0, *earliest - mono_ms_);
  unix_ms_ += by;
  mono_ms_ += by;
  wake_due_locked();
  return true;
}

void FakeLauncherClock::set_unix_ms(int64_t ms) {
  std::lock_guard lock(mutex_);
  unix_ms_ = ms;
}

size_t FakeLauncherClock::waiters() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                           [](const Waiter& w) { return !w.wake->stop_requested(); }));
}

bool FakeLauncherClock::await_waiters(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                             [](const Waiter& w) { return !w.wake->stop_requested(); })) >= n;
  });
}

std::optional<std::chrono::milliseconds> FakeLauncherClock::next_wait() const {
  std::lock_guard lock(mutex_);
  std::optional<int64_t> earliest;
  for (const auto& w : waiters_) {
    if (!w.wake->stop_requested() && (!earliest || w.deadline_ms < *earliest)) earliest = w.deadline_ms;
  }
  if (!earliest) return std::nullopt;
  // Above zero, since a wait that is already due has been woken and was skipped.
  return std::chrono::milliseconds(*earliest - mono_ms_);
}

std::vector<std::chrono::milliseconds> FakeLauncherClock::requested_waits() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

}  // namespace tamberol::testing
