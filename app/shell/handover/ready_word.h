#pragma once

#include <memory>
#include <mutex>

// The word this launcher owes the installer that started it: that it came up, once its window is shown.
namespace tamberol::launcher::shell {

class ReadyWord {
 public:
  // Takes the channel the installer named out of the environment: the variable is removed and the
  // descriptor made close-on-exec, so that neither reaches the games and helpers the launcher starts. A
  // value that names no open socket is ignored. Call before any thread that reads the environment starts.
  static std::shared_ptr<ReadyWord> take_from_environment();

  ~ReadyWord();
  ReadyWord(const ReadyWord&) = delete;
  ReadyWord& operator=(const ReadyWord&) = delete;

  // Says it and closes the channel; later calls, and calls without a channel, do nothing. An installer that
  // is gone does not hurt the launcher.
  void say();

 private:
  explicit ReadyWord(int fd) : fd_(fd) {}
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace tamberol::launcher::shell
