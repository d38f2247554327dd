/*
 * Serves waiters in order of arrival: lock() queues a ticket and goes on once that ticket is in
 * front and the lock is free, while try_lock() never queues. Waiters are all woken together, since
 * each tests only its own ticket.
 */
#include "app/updater/prepared_update.h"

#include <algorithm>

namespace tamberol::launcher {

std::optional<PreparedUpdateLock::Guard> PreparedUpdateLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_ || !waiting_.empty()) return std::nullopt;
  held_ = true;
  return Guard(this);
}

std::optional<PreparedUpdateLock::Guard> PreparedUpdateLock::lock(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  // The wait returns the condition's value, so a stop that comes when it is already this ticket's
  // turn still gives the lock.
  const bool mine = cv_.wait(lock, stop, [&] { return !held_ && waiting_.front() == ticket; });
  if (!mine) {
    // Left in the queue, the ticket would block those behind it.
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    lock.unlock();
    cv_.notify_all();  // the next in line may be free to go now
    return std::nullopt;
  }
  waiting_.pop_front();
  held_ = true;
  return Guard(this);
}

void PreparedUpdateLock::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

}  // namespace tamberol::launcher
