#include "core/install/writeback.h"

#include <system_error>

#include "core/platform/file.h"

namespace tamberol::core {

BackgroundWriteback::BackgroundWriteback() {
  try {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  } catch (const std::system_error&) {
    // No thread to spare: the commit's flush writes everything.
  }
}

BackgroundWriteback::~BackgroundWriteback() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void BackgroundWriteback::add(std::filesystem::path path) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(path));
  }
  wake_.notify_one();
}

void BackgroundWriteback::run(std::stop_token stop) {
  for (;;) {
    std::filesystem::path path;
    {
      std::unique_lock guard(lock_);
      if (!wake_.wait(guard, stop, [&] { return !queue_.empty(); })) return;
      path = std::move(queue_.front());
      queue_.pop_front();
    }
    auto file = platform::File::open(path, platform::OpenOptions{.read = true, .no_follow = true});
    if (!file) continue;
    auto size = file->size();
    if (!size) continue;
    // In steps, so that stopping waits for one step on a busy disk, not for a whole large file.
    constexpr uint64_t kStep = 8 << 20;
    for (uint64_t offset = 0; offset < *size && !stop.stop_requested(); offset += kStep) {
      file->start_writeback(offset, kStep);
    }
  }
}

}  // namespace tamberol::core
