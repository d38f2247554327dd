#pragma once

#include <condition_variable>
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

  void add(std::filesystem::path path);

 private:
  void run(std::stop_token stop);

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::deque<std::filesystem::path> queue_;
  std::jthread thread_;  // last: started once the queue exists, stopped and joined first
};

}  // namespace tamberol::core
