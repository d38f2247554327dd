#include "core/runtime/blocking_pool.h"

namespace tamberol::core::runtime {

BlockingPool::BlockingPool(size_t threads, size_t max_queued) : max_queued_(max_queued < 1 ? 1 : max_queued) {
  if (threads < 1) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { thread_main(); });
}

BlockingPool::~BlockingPool() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  work_cv_.notify_all();
  space_cv_.notify_all();
  for (auto& job : dropped) job.drop();
  for (auto& t : threads_) t.join();
}

void BlockingPool::submit(std::function<void()> run, std::function<void()> drop) {
  std::unique_lock lock(mutex_);
  space_cv_.wait(lock, [&] { return stopping_ || queue_.size() < max_queued_; });
  if (stopping_) {
    lock.unlock();
    drop();
    return;
  }
  queue_.push_back(Job{std::move(run), std::move(drop)});
  lock.unlock();
  work_cv_.notify_one();
}

void BlockingPool::thread_main() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    space_cv_.notify_one();
    job.run();
  }
}

unsigned logical_processors() { return std::thread::hardware_concurrency(); }

}  // namespace tamberol::core::runtime
