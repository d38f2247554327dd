/*
 * Runs jobs on a fixed set of threads fed from one bounded queue. Submitters wait on space_cv and
 * workers on work_cv, both under the mutex in Shared, and each job ends in exactly one of its two
 * callbacks, run or drop. Callbacks are called with the mutex released, so they do not hold up the
 * queue.
 */
#include "core/runtime/blocking_pool.h"

namespace tamberol::core::runtime {

// Both sizes are raised to at least 1: with no queue space every submit would wait until shutdown,
// and with no threads no job would run.
BlockingPool::BlockingPool(size_t threads, size_t max_queued)
    : shared_(std::make_shared<Shared>(max_queued < 1 ? 1 : max_queued)) {
  if (threads < 1) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([shared = shared_] { thread_main(shared); });
}

BlockingPool::~BlockingPool() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    // Taking the queue in the same locked section that sets stopping means that no worker can
    // start a queued job afterwards.
    dropped.swap(shared_->queue);
  }
  shared_->work_cv.notify_all();
  shared_->space_cv.notify_all();
  for (auto& job : dropped) job.drop();
  const auto self = std::this_thread::get_id();
  for (auto& t : threads_) {
    // The last reference went away inside one of our own jobs: that thread cannot wait for itself. It
    // ends on its own once its job returns, holding the shared state until then.
    if (t.get_id() == self) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void BlockingPool::submit(std::function<void()> run, std::function<void()> drop) {
  std::unique_lock lock(shared_->mutex);
  shared_->space_cv.wait(lock, [&] { return shared_->stopping || shared_->queue.size() < shared_->max_queued; });
  if (shared_->stopping) {
    lock.unlock();
    // Runs on the submitter's thread, so a handle waiting for this job still gets its result.
    drop();
    return;
  }
  shared_->queue.push_back(Job{std::move(run), std::move(drop)});
  lock.unlock();
  shared_->work_cv.notify_one();
}

void BlockingPool::thread_main(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(shared->mutex);
      shared->work_cv.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      // The wait ends with an empty queue only when stopping is set.
      if (shared->queue.empty()) return;  // stopping
      job = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    shared->space_cv.notify_one();
    job.run();
  }
}

unsigned logical_processors() { return std::thread::hardware_concurrency(); }

}  // namespace tamberol::core::runtime
