#pragma once

#include <memory>
#include <mutex>
#include <string_view>

// The word this launcher owes the installer that started it: that it came up, once its window is shown, or
// that it found a launcher of this session running and handed over to it.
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

  // Whether an installer waits for a word.
  bool has_channel();

  // Each says its word and closes the channel; after either, and without a channel, both do nothing. An
  // installer that is gone does not hurt the launcher.
  void say();
  void say_handed_over();

 private:
  explicit ReadyWord(int fd) : fd_(fd) {}
  void tell(std::string_view word, std::string_view what);

  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace tamberol::launcher::shell
