/*
 * Waits on a condition variable private to the call, so that a stop request can cut the sleep
 * short, and offers the same wait through the Sleeper interface.
 */
#include "core/runtime/sleep.h"

#include <condition_variable>
#include <mutex>

namespace tamberol::core::runtime {

bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  // Tested before the duration, so even a zero sleep returns false under a cancelled token.
  if (stop.stop_requested()) return false;
  if (duration <= std::chrono::milliseconds::zero()) return true;
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Nothing ever notifies: the wait ends by time-out or by the token's stop request.
  cv.wait_for(lock, stop, duration, [] { return false; });
  // A stop that arrives just as the time runs out still counts as cancelled.
  return !stop.stop_requested();
}

namespace {

class RealSleeper final : public Sleeper {
 public:
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    return runtime::sleep_for(duration, std::move(stop));
  }
};

}  // namespace

std::shared_ptr<Sleeper> real_sleeper() {
  static const auto sleeper = std::make_shared<RealSleeper>();
  return sleeper;
}

}  // namespace tamberol::core::runtime
