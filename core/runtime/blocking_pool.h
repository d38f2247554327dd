#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/task_failure.h"

namespace tamberol::core::runtime {

namespace detail {

template <typename T>
struct JobSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<TaskResult<T>> result;

  void set(TaskResult<T> r) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(r));
    }
    cv.notify_all();
  }
};

}  // namespace detail

// The outcome of one job on the blocking pool.
template <typename T>
class JobHandle {
 public:
  explicit JobHandle(std::shared_ptr<detail::JobSlot<T>> slot) : slot_(std::move(slot)) {}

  // Blocks until the job has ended (or was dropped because the pool shut down).
  TaskResult<T> wait() {
    std::unique_lock lock(slot_->mutex);
    slot_->cv.wait(lock, [&] { return slot_->result.has_value(); });
    return std::move(*slot_->result);
  }

  bool ready() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->result.has_value();
  }

 private:
  std::shared_ptr<detail::JobSlot<T>> slot_;
};

// A fixed set of threads for blocking file, hashing and decompression work. At most `max_queued` jobs
// wait for a thread; submitting beyond that blocks the submitter until a thread takes one, so a burst
// of work cannot pile up without bound. Jobs must not wait for other jobs of the same pool.
class BlockingPool {
 public:
  BlockingPool(size_t threads, size_t max_queued);
  ~BlockingPool();  // queued jobs are dropped (reported as cancelled), running ones finish
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // `run` executes on a pool thread; `drop` instead when the job will never run (pool shut down).
  // Neither may throw.
  void submit(std::function<void()> run, std::function<void()> drop);

  template <typename Fn>
  auto spawn_blocking(std::string name, Fn fn) -> JobHandle<std::invoke_result_t<Fn&>> {
    using T = std::invoke_result_t<Fn&>;
    auto slot = std::make_shared<detail::JobSlot<T>>();
    submit([slot, name, fn = std::move(fn)]() mutable { slot->set(run_guarded<T>(name, fn)); },
           [slot, name] { slot->set(std::unexpected(TaskFailure::cancelled(name))); });
    return JobHandle<T>(std::move(slot));
  }

  size_t thread_count() const { return threads_.size(); }

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> drop;
  };
  // Shared with the threads, so that a thread whose job held the last reference to the pool (and so ran
  // its destructor) can still finish its turn after the pool is gone.
  struct Shared {
    explicit Shared(size_t max) : max_queued(max) {}
    std::mutex mutex;
    std::condition_variable work_cv;   // a job arrived, or stopping
    std::condition_variable space_cv;  // a queued job was taken, or stopping
    std::deque<Job> queue;
    const size_t max_queued;
    bool stopping = false;
  };
  static void thread_main(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

// The number of logical processors the system reports to this process (0 when it cannot tell).
unsigned logical_processors();

}  // namespace tamberol::core::runtime
