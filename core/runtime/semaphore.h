#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>

namespace tamberol::core::runtime {

// A counting semaphore whose waiters are served strictly in arrival order: a request for many permits
// is not overtaken by later requests for few, so large chunks cannot starve. Copies share the
// semaphore. Closing it makes every waiter and every later acquire fail.
class Semaphore {
 public:
  enum class AcquireError {
    cancelled,          // the token was cancelled first
    closed,             // the semaphore was closed
    exceeds_capacity,   // more permits than the semaphore has in all: could never be granted
    would_block,        // try_acquire only: not free right now
  };

 private:
  struct State;

 public:

  // Held permits, returned when the Permit is dropped.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

    uint64_t count() const { return count_; }
    void release();

   private:
    friend class Semaphore;
    Permit(std::shared_ptr<State> state, uint64_t count);
    std::shared_ptr<State> state_;
    uint64_t count_ = 0;
  };

  explicit Semaphore(uint64_t permits);

  std::expected<Permit, AcquireError> acquire(uint64_t n, std::stop_token stop = {}) const;
  // Takes the permits only when they are free now and nobody waits before us.
  std::expected<Permit, AcquireError> try_acquire(uint64_t n) const;

  void close() const;
  bool is_closed() const;
  uint64_t available() const;
  uint64_t capacity() const;
  // Number of acquires waiting right now (for tests and diagnostics).
  uint64_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamberol::core::runtime
