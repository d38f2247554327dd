#include "app/launcher/task_threads.h"

#include <atomic>
#include <exception>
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

TaskThreads::~TaskThreads() { stop(); }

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
