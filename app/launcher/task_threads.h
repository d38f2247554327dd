#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/runtime/blocking_pool.h"
#include "core/runtime/semaphore.h"

namespace tamberol::launcher {

// A fixed set of worker threads and a bounded number of places where work waits its turn, so that a flood of
// requests costs neither a thread nor memory per request.
class WorkerPool {
 public:
  struct Limits {
    size_t workers = 1;
    size_t waiting = 0;
  };
  enum class Taken { yes, full, stopped };

  // The threads are named `name` (at most 15 bytes are kept) while they run a piece of work.
  WorkerPool(std::string name, Limits limits);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs fn on a worker after the work taken before it, or gives full at once when every worker and waiting
  // place is taken (fn is then dropped unrun). fn's token is stopped by stop(); an exception that escapes fn
  // is logged. Work still waiting when the pool stops is dropped unrun.
  Taken try_run(std::function<void(std::stop_token)> fn);
  // Idempotent: stops the tokens, drops the waiting work and waits for the running work (except the calling
  // thread's own); later work is refused as stopped.
  void stop();
  // The first half of stop(), without the wait: several pools are told before any is waited for.
  void request_stop();

 private:
  std::string name_;
  core::runtime::Semaphore places_;
  std::stop_source stop_;
  std::mutex mutex_;  // guards pool_ between a submission and stop()
  std::unique_ptr<core::runtime::BlockingPool> pool_;
};

// The page's commands that wait on the network or on the game's start, each with workers of its own, so a
// sign-in service that hangs never holds up Play.
enum class CommandLane : uint8_t { login, refresh, launch, launcher_update };
WorkerPool::Limits lane_limits(CommandLane lane);

// The threads one launcher started for its jobs, commands and loops: a thread of its own for each job and
// loop (finished ones are reaped at the next spawn), and the fixed workers of the command lanes. stop() asks
// every thread to stop and waits for each of them, except the thread calling it.
class TaskThreads {
 public:
  TaskThreads();
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Runs fn on a new thread named `name` (at most 15 bytes are kept). An exception that escapes fn is
  // logged and ends only that thread. False, and fn is not run, once stop() was called.
  bool spawn(std::string name, std::function<void(std::stop_token)> fn);
  // Runs fn on the lane's workers, in turn (see WorkerPool::try_run).
  WorkerPool::Taken run_command(CommandLane lane, std::function<void(std::stop_token)> fn);
  // Idempotent; later spawns and commands are refused.
  void stop();
  bool stopped() const;
  // Threads of spawn not yet reaped (finished ones count until the next spawn or stop).
  size_t size() const;

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  bool stopped_ = false;
  std::array<std::unique_ptr<WorkerPool>, 4> lanes_;
};

}  // namespace tamberol::launcher
