/*
 * A one-slot wake-up: the mutex guards a flag that notify_one sets and a waiter clears under the
 * same lock, so a signal sent before the wait begins is not lost.
 */
#include "core/runtime/notify.h"

namespace tamberol::core::runtime {

void Notify::notify_one() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  cv_.notify_one();
}

bool Notify::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait(lock, stop, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}

Notify::WaitResult Notify::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (cv_.wait_for(lock, stop, timeout, [&] { return pending_; })) {
    pending_ = false;
    return WaitResult::notified;
  }
  // Reached only when nothing was pending, so a wake-up wins over a cancelled token.
  return stop.stop_requested() ? WaitResult::cancelled : WaitResult::timed_out;
}

}  // namespace tamberol::core::runtime
