#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/blocking_pool.h"
#include "core/runtime/task_failure.h"

namespace tamberol::core::runtime {

// A set of tasks whose results are collected in the order the tasks finish. Tasks run on threads of
// their own (spawn) or on the blocking pool (spawn_blocking); each receives the group's stop token.
// Dropping the group asks every task to stop and waits for all of them, so no task outlives what it
// was given.
template <typename T>
class TaskGroup {
 public:
  TaskGroup() : state_(std::make_shared<State>()) {}
  ~TaskGroup() {
    cancel();
    wait_all_ended();
    for (auto& t : threads_) t.join();
  }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // fn: T(std::stop_token).
  template <typename Fn>
  void spawn(std::string name, Fn fn) {
    add_outstanding();
    try {
      threads_.emplace_back([state = state_, name, fn = std::move(fn)]() mutable {
        auto token = state->stop.get_token();
        state->finish(run_guarded<T>(name, [&] { return fn(token); }));
      });
    } catch (...) {  // no thread could be started
      state_->finish(std::unexpected(TaskFailure::from_current_exception(name)));
    }
  }

  // fn: T(std::stop_token). A job still queued when the group is dropped does not run.
  template <typename Fn>
  void spawn_blocking(BlockingPool& pool, std::string name, Fn fn) {
    add_outstanding();
    pool.submit(
        [state = state_, name, fn = std::move(fn)]() mutable {
          auto token = state->stop.get_token();
          if (token.stop_requested()) {
            state->finish(std::unexpected(TaskFailure::cancelled(name)));
            return;
          }
          state->finish(run_guarded<T>(name, [&] { return fn(token); }));
        },
        [state = state_, name] { state->finish(std::unexpected(TaskFailure::cancelled(name))); });
  }

  // The result of the next task to finish; none when every spawned task has been collected.
  std::optional<TaskResult<T>> join_next() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return !state_->finished.empty() || state_->outstanding == 0; });
    if (state_->finished.empty()) return std::nullopt;
    auto r = std::move(state_->finished.front());
    state_->finished.pop_front();
    return r;
  }

  // Every result, in the order the tasks finished.
  std::vector<TaskResult<T>> join_all() {
    std::vector<TaskResult<T>> out;
    while (auto r = join_next()) out.push_back(std::move(*r));
    return out;
  }

  void cancel() { state_->stop.request_stop(); }
  std::stop_token token() const { return state_->stop.get_token(); }

  // Tasks spawned and not yet collected.
  size_t pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->outstanding + state_->finished.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::stop_source stop;
    size_t outstanding = 0;  // spawned and not yet finished
    std::deque<TaskResult<T>> finished;

    void finish(TaskResult<T> r) {
      {
        std::lock_guard lock(mutex);
        finished.push_back(std::move(r));
        --outstanding;
      }
      cv.notify_all();
    }
  };

  void add_outstanding() {
    std::lock_guard lock(state_->mutex);
    ++state_->outstanding;
  }

  void wait_all_ended() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->outstanding == 0; });
  }

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace tamberol::core::runtime
