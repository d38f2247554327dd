#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tamberol::core {

// Starts writing finished staging files to disk on a thread of its own while the job goes on, so that
// the commit's flush finds little left to write. Asking the system to write a file back can block for
// as long as the disk is busy; here that blocks only this thread, never a chunk application or a
// preparation. Everything is a hint: files not yet started when it stops are left to the commit.
class BackgroundWriteback {
 public:
  BackgroundWriteback();
  ~BackgroundWriteback();  // stops after the step in hand; the rest of the queue is dropped
  BackgroundWriteback(const BackgroundWriteback&) = delete;
  BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;

  // The range [offset, offset + length) of the file; a length of 0 means through its end.
  void add(std::filesystem::path path, uint64_t offset = 0, uint64_t length = 0);

 private:
  struct Range {
    std::filesystem::path path;
    uint64_t offset;
    uint64_t length;
  };
  void run(std::stop_token stop);

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::deque<Range> queue_;
  std::jthread thread_;  // last: started once the queue exists, stopped and joined first
};

}  // namespace tamberol::core
