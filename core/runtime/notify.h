#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tamberol::core::runtime {

// Wakes one waiter; when nobody waits, keeps a single pending wake-up for the next wait (several
// notifications without a waiter still make only one).
class Notify {
 public:
  enum class WaitResult { notified, timed_out, cancelled };

  void notify_one();

  // True when woken (or a wake-up was pending), false when the token was cancelled first.
  bool wait(std::stop_token stop);
  WaitResult wait_for(std::chrono::milliseconds timeout, std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

}  // namespace tamberol::core::runtime
