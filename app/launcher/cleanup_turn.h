#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tamberol::launcher {

// The launcher's own idle cleanup and its own jobs take turns at the install lock: a job that starts while
// the cleanup holds the lock waits for the cleanup instead of failing with "another launcher" busy, which
// is meant for a second launcher on the same data folder.
//
// The cleanup takes its turn before it looks whether a job runs; a job calls wait_out after start_task and
// before it takes the install lock. Either the cleanup looks after start_task (and sees the job, so it does
// not clean), or the job waits until the cleanup is over.
class CleanupTurn {
 public:
  // The cleanup's turn, held while it lives.
  class Held {
   public:
    Held(Held&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (turn_) turn_->end();
    }

   private:
    friend class CleanupTurn;
    explicit Held(CleanupTurn* turn) : turn_(turn) {}
    CleanupTurn* turn_;
  };

  // The turn, once a holder before this caller (the idle cleanup, or a discard) has ended its own.
  Held take();
  // The turn when nobody holds it now; none at once otherwise.
  std::optional<Held> try_take();
  // Returns at once when no cleanup runs, else when it has ended; false when stop was requested first.
  bool wait_out(std::stop_token stop);

 private:
  void end();

  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool cleaning_ = false;
};

}  // namespace tamberol::launcher
