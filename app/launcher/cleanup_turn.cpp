/*
 * Guards one flag with a mutex: take and try_take raise it and return a Held, whose destructor
 * calls end to lower it.
 */
#include "app/launcher/cleanup_turn.h"

namespace tamberol::launcher {

CleanupTurn::Held CleanupTurn::take() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !cleaning_; });
  cleaning_ = true;
  return Held(this);
}

std::optional<CleanupTurn::Held> CleanupTurn::try_take() {
  std::lock_guard lock(mutex_);
  if (cleaning_) return std::nullopt;
  cleaning_ = true;
  return Held(this);
}

bool CleanupTurn::wait_out(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return cv_.wait(lock, stop, [&] { return !cleaning_; });
}

void CleanupTurn::end() {
  {
    std::lock_guard lock(mutex_);
    cleaning_ = false;
  }
  // Wakes everyone: a single wake could go to a wait_out caller, which passes none on.
  cv_.notify_all();
}

}  // namespace tamberol::launcher
