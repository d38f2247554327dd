#include "app/launcher/task_threads.h"

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "core/platform/process.h"

namespace tamberol::launcher {
namespace {

void run_named(const std::string& name, const std::function<void(std::stop_token)>& fn, std::stop_token stop) {
  core::platform::set_current_thread_name(name);
  try {
    fn(std::move(stop));
  } catch (const std::exception& e) {
    core::log::get("tamberol_launcher::launcher")->error("thread {} ended with an unexpected fault: {}", name, e.what());
  } catch (...) {
    core::log::get("tamberol_launcher::launcher")->error("thread {} ended with an unexpected fault", name);
  }
}

}  // namespace

WorkerPool::WorkerPool(std::string name, Limits limits)
    : name_(std::move(name)),
      places_(limits.workers + limits.waiting),
      // As many queue places as there are permits, so a submission never waits for room.
      pool_(std::make_unique<core::runtime::BlockingPool>(limits.workers, limits.workers + limits.waiting)) {}

WorkerPool::~WorkerPool() { stop(); }

WorkerPool::Taken WorkerPool::try_run(std::function<void(std::stop_token)> fn) {
  auto place = places_.try_acquire(1);
  if (!place) return place.error() == core::runtime::Semaphore::AcquireError::closed ? Taken::stopped : Taken::full;
  std::lock_guard lock(mutex_);
  if (!pool_) return Taken::stopped;
  // The work holds its place until it has run (or was dropped); it captures nothing of the pool itself, which
  // may be gone by the time a worker that ended the launcher leaves it.
  pool_->submit([name = name_, stop = stop_.get_token(), fn = std::move(fn),
                 place = std::make_shared<core::runtime::Semaphore::Permit>(std::move(*place))]() mutable {
    run_named(name, fn, stop);
    fn = nullptr;
    place.reset();
  }, [] {});
  return Taken::yes;
}

void WorkerPool::request_stop() {
  stop_.request_stop();
  places_.close();
}

void WorkerPool::stop() {
  request_stop();
  std::unique_ptr<core::runtime::BlockingPool> pool;
  {
    std::lock_guard lock(mutex_);
    pool = std::move(pool_);
  }
  pool.reset();
}

WorkerPool::Limits lane_limits(CommandLane lane) {
  switch (lane) {
    // Two at a time, each waiting on its service or on the game's start; a few more wait their turn, and
    // beyond that a call is answered busy.
    case CommandLane::login:
    case CommandLane::refresh:
    case CommandLane::launch: return {2, 6};
    // One installation of the launcher's update at a time; another call meanwhile is answered busy.
    case CommandLane::launcher_update: return {1, 0};
  }
  return {1, 0};
}

TaskThreads::TaskThreads() {
  constexpr std::pair<CommandLane, const char*> kLanes[] = {{CommandLane::login, "cmd-login"},
                                                            {CommandLane::refresh, "cmd-refresh"},
                                                            {CommandLane::launch, "cmd-launch"},
                                                            {CommandLane::launcher_update, "cmd-update"}};
  for (const auto& [lane, name] : kLanes) {
    lanes_[static_cast<size_t>(lane)] = std::make_unique<WorkerPool>(name, lane_limits(lane));
  }
}

TaskThreads::~TaskThreads() { stop(); }

WorkerPool::Taken TaskThreads::run_command(CommandLane lane, std::function<void(std::stop_token)> fn) {
  return lanes_[static_cast<size_t>(lane)]->try_run(std::move(fn));
}

bool TaskThreads::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  std::list<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), entries_, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([name = std::move(name), fn = std::move(fn), done](std::stop_token stop) mutable {
      run_named(name, fn, std::move(stop));
      // Whatever fn held (a launcher reference included) goes before the thread counts as done, so a
      // reaping join never waits on it.
      fn = nullptr;
      done->store(true);
    });
    entries_.push_back(Entry{std::move(thread), std::move(done)});
  }
  // These threads have left fn; joining them is short.
  for (auto& entry : finished) {
    if (entry.thread.joinable()) entry.thread.join();
  }
  return true;
}

void TaskThreads::stop() {
  std::list<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    entries.swap(entries_);
  }
  for (auto& entry : entries) entry.thread.request_stop();
  for (auto& lane : lanes_) lane->request_stop();
  for (auto& lane : lanes_) lane->stop();
  const auto self = std::this_thread::get_id();
  for (auto& entry : entries) {
    if (!entry.thread.joinable()) continue;
    if (entry.thread.get_id() == self) {
      entry.thread.detach();
    } else {
      entry.thread.join();
    }
  }
}

bool TaskThreads::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

size_t TaskThreads::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tamberol::launcher
