#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tamberol::core {

// Chunk-sized buffers handed back and forth between the downloads of one job. A fresh multi-megabyte
// buffer per chunk costs page faults, page clearing and an unmap on every chunk; reused ones are already
// mapped. At most `max_free` buffers wait for reuse, so the idle memory is bounded by the count.
class BufferPool {
 public:
  // A buffer on loan, given back when dropped. Its size and contents are whatever the last user left.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    std::string& operator*() { return buffer_; }
    std::string* operator->() { return &buffer_; }

   private:
    friend class BufferPool;
    Lease(std::shared_ptr<BufferPool> owner, std::string buffer) : owner_(std::move(owner)), buffer_(std::move(buffer)) {}
    void give_back();

    std::shared_ptr<BufferPool> owner_;
    std::string buffer_;
  };

  explicit BufferPool(size_t max_free) : max_free_(max_free) {}

  // A buffer from the free list, or a new empty one. The pool must be owned by a shared_ptr.
  static Lease take(const std::shared_ptr<BufferPool>& pool);

  size_t free_count() const;

 private:
  void put(std::string buffer);

  const size_t max_free_;
  mutable std::mutex lock_;
  std::vector<std::string> free_;
};

}  // namespace tamberol::core
