#include "core/install/writeback.h"

#include <algorithm>
#include <optional>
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

void BackgroundWriteback::add(std::filesystem::path path, uint64_t offset, uint64_t length) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(Range{std::move(path), offset, length});
  }
  wake_.notify_one();
}

void BackgroundWriteback::run(std::stop_token stop) {
  // Consecutive ranges mostly come from one file: it stays open until another one is named.
  std::filesystem::path open_path;
  std::optional<platform::File> file;
  for (;;) {
    Range range;
    {
      std::unique_lock guard(lock_);
      if (!wake_.wait(guard, stop, [&] { return !queue_.empty(); })) return;
      range = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!file || range.path != open_path) {
      file.reset();
      open_path = range.path;
      auto opened = platform::File::open(range.path, platform::OpenOptions{.read = true, .no_follow = true});
      if (!opened) continue;
      file.emplace(std::move(*opened));
    }
    uint64_t end = range.offset + range.length;
    if (range.length == 0) {
      auto size = file->size();
      if (!size) continue;
      end = *size;
    }
    // In steps, so that stopping waits for one step on a busy disk, not for a whole large file.
    constexpr uint64_t kStep = 8 << 20;
    for (uint64_t at = range.offset; at < end && !stop.stop_requested(); at += kStep) {
      file->start_writeback(at, std::min(kStep, end - at));
    }
  }
}

}  // namespace tamberol::core
