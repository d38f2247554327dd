/*
 * Grants permits first come, first served. An acquire draws a ticket, queues it and sleeps until
 * that ticket is at the front and enough permits are free; a Permit later gives its count back and
 * wakes the waiters. Semaphore copies and Permits share one State, so a Permit may outlive the
 * Semaphore that issued it. The mutex guards everything in State that changes.
 */
#include "core/runtime/semaphore.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tamberol::core::runtime {

struct Semaphore::State {
  explicit State(uint64_t permits) : capacity(permits), available(permits) {}

  std::mutex mutex;
  std::condition_variable_any cv;
  const uint64_t capacity;
  uint64_t available;
  bool closed = false;
  uint64_t next_ticket = 0;
  std::deque<uint64_t> queue;  // tickets of the waiting acquires, oldest first

  void give_back(uint64_t n) {
    {
      std::lock_guard lock(mutex);
      available += n;
    }
    // Only the front ticket may proceed, and waking a single arbitrary waiter could leave that one
    // asleep.
    cv.notify_all();
  }

  // Call with the mutex held. A cancelled waiter may stand anywhere in the queue, hence the
  // search.
  void leave_queue(uint64_t ticket) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (*it == ticket) {
        queue.erase(it);
        break;
      }
    }
  }
};

Semaphore::Permit::Permit(std::shared_ptr<State> state, uint64_t count)
    : state_(std::move(state)), count_(count) {}

Semaphore::Permit::Permit(Permit&& other) noexcept
    : state_(std::move(other.state_)), count_(other.count_) {
  // Moving the shared_ptr empties it, but a moved integer keeps its value, so the count is cleared
  // by hand.
  other.count_ = 0;
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // Permits already held go back first; overwriting state_ would lose them for good.
    release();
    state_ = std::move(other.state_);
    count_ = other.count_;
    other.count_ = 0;
  }
  return *this;
}

Semaphore::Permit::~Permit() { release(); }

void Semaphore::Permit::release() {
  // An empty state_ marks a Permit that was moved from or already released, so a second release
  // gives nothing back.
  if (state_) {
    state_->give_back(count_);
    state_.reset();
  }
  count_ = 0;
}

Semaphore::Semaphore(uint64_t permits) : state_(std::make_shared<State>(permits)) {}

std::expected<Semaphore::Permit, Semaphore::AcquireError> Semaphore::acquire(uint64_t n,
                                                                             std::stop_token stop) const {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.closed) return std::unexpected(AcquireError::closed);
  // Without this check a request for 5 of 4 permits would stay at the front and block everyone
  // behind it.
  if (n > s.capacity) return std::unexpected(AcquireError::exceeds_capacity);
  if (stop.stop_requested()) return std::unexpected(AcquireError::cancelled);
  const uint64_t ticket = s.next_ticket++;
  s.queue.push_back(ticket);
  const bool ready = s.cv.wait(lock, stop, [&] {
    // With 2 permits free, a front request for 3 keeps waiting, and so does a later request for 1
    // behind it.
    return s.closed || (s.queue.front() == ticket && s.available >= n);
  });
  s.leave_queue(ticket);
  if (!ready || s.closed) {
    // Whoever was behind us may now be at the front.
    lock.unlock();
    s.cv.notify_all();
    return std::unexpected(s.closed ? AcquireError::closed : AcquireError::cancelled);
  }
  s.available -= n;
  lock.unlock();
  // The next ticket may fit in what is left: with 5 free, taking 2 lets a waiting request for 3 go
  // at once.
  s.cv.notify_all();
  return Permit(state_, n);
}

std::expected<Semaphore::Permit, Semaphore::AcquireError> Semaphore::try_acquire(uint64_t n) const {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.closed) return std::unexpected(AcquireError::closed);
  if (n > s.capacity) return std::unexpected(AcquireError::exceeds_capacity);
  if (!s.queue.empty() || s.available < n) return std::unexpected(AcquireError::would_block);
  s.available -= n;
  return Permit(state_, n);
}

void Semaphore::close() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->cv.notify_all();
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

uint64_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

// Needs no lock because capacity is const.
uint64_t Semaphore::capacity() const { return state_->capacity; }

uint64_t Semaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace tamberol::core::runtime
