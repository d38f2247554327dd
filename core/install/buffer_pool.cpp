/*
 * Lends string buffers out of a mutex-guarded free list; a lease returns its buffer on destruction
 * or when another lease is assigned over it.
 */
#include "core/install/buffer_pool.h"

namespace tamberol::core {

BufferPool::Lease& BufferPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The buffer held so far goes back to its own pool first, or the assignment would discard it.
    give_back();
    owner_ = std::move(other.owner_);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

BufferPool::Lease::~Lease() { give_back(); }

void BufferPool::Lease::give_back() {
  if (!owner_) return;
  owner_->put(std::move(buffer_));
  // Dropped only after the put, as this reference may be the last one keeping the pool alive.
  owner_.reset();
  buffer_ = std::string();
}

BufferPool::Lease BufferPool::take(const std::shared_ptr<BufferPool>& pool) {
  std::string buffer;
  {
    std::lock_guard guard(pool->lock_);
    if (!pool->free_.empty()) {
      buffer = std::move(pool->free_.back());
      pool->free_.pop_back();
    }
  }
  return Lease(pool, std::move(buffer));
}

void BufferPool::put(std::string buffer) {
  if (buffer.capacity() == 0) return;
  std::lock_guard guard(lock_);
  if (free_.size() < max_free_) free_.push_back(std::move(buffer));
}

size_t BufferPool::free_count() const {
  std::lock_guard guard(lock_);
  return free_.size();
}

}  // namespace tamberol::core
