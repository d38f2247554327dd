#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace tamberol::launcher {

// The threads one launcher started for its jobs, commands and loops. Finished threads are reaped at the
// next spawn; stop() asks every thread to stop and waits for each of them, except the thread calling it.
class TaskThreads {
 public:
  TaskThreads() = default;
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Runs fn on a new thread named `name` (at most 15 bytes are kept). An exception that escapes fn is
  // logged and ends only that thread. False, and fn is not run, once stop() was called.
  bool spawn(std::string name, std::function<void(std::stop_token)> fn);
  // Idempotent; later spawns are refused.
  void stop();
  bool stopped() const;
  // Threads not yet reaped (finished ones count until the next spawn or stop).
  size_t size() const;

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  bool stopped_ = false;
};

}  // namespace tamberol::launcher
