#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "app/updater/feed.h"

namespace tamberol::launcher {

// A verified update ready to install: the offer and the whole installer, in memory only.
struct PreparedUpdate {
  FeedOffer offer;
  std::string installer;
};

// The one prepared update of the process behind a lock whose holder alone checks, downloads or installs.
// Checks try it and give up when it is held; the install command waits for it, waiters served in turn.
class PreparedUpdateLock {
 public:
  // The held lock: the slot may be read and changed while it lives; dropping it lets the next waiter in.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release();
    }
    std::optional<PreparedUpdate>& slot() { return lock_->value_; }

   private:
    friend class PreparedUpdateLock;
    explicit Guard(PreparedUpdateLock* lock) : lock_(lock) {}
    PreparedUpdateLock* lock_;
  };

  // The lock when nobody holds it or waits for it; none otherwise.
  std::optional<Guard> try_lock();
  // Waits for the lock behind those already waiting; none when stop was requested first.
  std::optional<Guard> lock(std::stop_token stop);

 private:
  void release();

  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool held_ = false;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> waiting_;
  std::optional<PreparedUpdate> value_;
};

}  // namespace tamberol::launcher
